// Names of the ISO geometry kind codes (0 to 17), shared by WKB and
// FlatGeobuf, whose kind numbers are the same: for messages that say what a
// file holds.
#pragma once

#include <cstdint>
#include <string>

namespace kxvector::geometry {

// "PolyhedralSurface" for 15, ..., "code 99" for a number outside the list.
std::string iso_kind_name(uint32_t code);

}  // namespace kxvector::geometry

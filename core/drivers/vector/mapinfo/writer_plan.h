// What the TAB and MIF writers decide alike: the layer's extent, whether an
// Integer field needs 64 bits, the width of a Char column, and number text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vector_lib/bbox.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::mapinfo {

// The union of the boxes of all geometries with a coordinate; none when no
// feature has one.
std::optional<kxvector::BBox> layer_extent(const kxvector::Layer& layer);

// A float as a 64-bit integer: fraction dropped, saturating, NaN as 0.
int64_t saturating_i64(double v);

// True when some value of the field lies outside the signed 32-bit range.
bool needs_large_int(const kxvector::Layer& layer, size_t field);

// The longest Text, Date or DateTime value in bytes (1 without any), raised
// to the declared width and limited to 254; 254 for a declared width of 0.
uint32_t char_width(const kxvector::Layer& layer, size_t field);

}  // namespace gorvex::drivers::mapinfo

// The fixed tables both directions of the PROJJSON codec share.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gorvex::drivers::projjson::tables {

// Geodetic datums known by name: the PROJJSON (EPSG) name, the WKT1
// spellings in circulation (the first is the one written) and the EPSG code.
struct Datum {
  std::string_view name;
  std::span<const std::string_view> wkt1_names;
  uint32_t code;
};
std::span<const Datum> datums();

// The degree as WKT1 files write it (16 significant digits), and the divisor
// that turns angular parameter values into degrees.
inline constexpr double kDegree = 0.0174532925199433;

}  // namespace gorvex::drivers::projjson::tables

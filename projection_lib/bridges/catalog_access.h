// The few EPSG catalogue answers the model bridges need: a code's OGC WKT
// and the identification of a code from a WKT text or a built Crs.
//
// The bridges (raster CRS records, vector CRS helpers, layer reprojection)
// reach the catalogue only through these three functions, so the catalogue
// can change behind them without touching the bridges. Every function
// answers none instead of failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "projection_lib/crs.h"

namespace kxprojection::bridges {

// How strictly a text or CRS is matched to a code: 0 lenient (the best
// score wins, ties included), 1 strict (no code when the two best tie).
using IdentifyPolicy = uint8_t;
inline constexpr IdentifyPolicy kLenient = 0;
inline constexpr IdentifyPolicy kStrict = 1;

// The catalogue's OGC WKT1 text for the code; none when the registry cannot
// build the code.
std::optional<std::string> ogc_wkt_for_code(uint32_t code);

// The EPSG code identified for a WKT text under the policy; none when the
// text does not parse or nothing is identified.
std::optional<uint32_t> identify_code_from_wkt(std::string_view wkt, IdentifyPolicy policy);

// The EPSG code of the lenient identification of a built CRS; none when
// nothing is identified.
std::optional<uint32_t> identify_code_from_crs(const Crs& crs);

}  // namespace kxprojection::bridges

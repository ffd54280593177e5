// The conversion of a WKT2 GEOGCRS / PROJCRS tree (as wkt1::node reads it)
// into a PROJ string: the core's own reading of WKT2, beside wkt1::to_proj
// for WKT1.
//
// Methods and parameters are named as the EPSG registry names them (WKT2
// writers use those names); every parameter carries its own unit, which is
// applied here. The PROJ string has the form the embedded EPSG table gives
// the registry's CRS of the same method, so a text and its code project
// alike. Methods outside the list, geocentric and compound CRSs, and a text
// that lacks what the string needs answer none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/crs/wkt1.h"

namespace gorvex::crs::wkt2 {

// Is the keyword one of the WKT2 geodetic or projected CRS keywords
// (GEOGCRS, GEODCRS, PROJCRS and their long forms), any case?
bool is_crs_keyword(std::string_view keyword);

// The PROJ string of a WKT2 geographic or projected CRS tree; `geogcs` of the
// result is the tree's geodetic CRS node (the top node, or its BASEGEOGCRS).
std::optional<wkt1::Converted> to_proj(const wkt1::Node& top);

// The PROJ string of a WKT1 or WKT2 CRS tree: wkt1::to_proj or to_proj by
// the tree's keyword.
std::optional<wkt1::Converted> any_to_proj(const wkt1::Node& top);

// A standalone WKT2 text of the base geographic CRS of a WKT2 PROJCRS text
// (its BASEGEOGCRS node under the GEOGCRS keyword); none for other texts.
std::optional<std::string> base_geographic_text(std::string_view text);

}  // namespace gorvex::crs::wkt2

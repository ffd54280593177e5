// The three constructors of a raster CRS record (kxraster::CrsInfo) from an
// EPSG code, a WKT text or a PROJ string. They live with the projection
// engine, which they consult, while CrsInfo itself stays a plain record of
// the raster model. None of them fails: a part that cannot be derived stays
// absent, and no constructor ever fills more than one text part from its
// input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "projection_lib/epsg/identify.h"
#include "raster_lib/crs_info.h"

namespace kxraster {

using IdentifyPolicy = kxprojection::epsg::IdentifyPolicy;

// epsg = the code (always, even an unknown one); wkt = the catalogue's OGC
// WKT of the code when it has one; no PROJ string.
CrsInfo crs_info_from_epsg(uint32_t code);

// wkt = the text exactly as given (also empty or invalid); epsg = the
// identification of the text under the policy; no PROJ string.
CrsInfo crs_info_from_wkt_with_policy(std::string_view wkt, IdentifyPolicy policy);
CrsInfo crs_info_from_wkt_with_policy(std::string&& wkt, IdentifyPolicy policy);

// proj4 = the text exactly as given; when the PROJ-string parser builds a
// CRS from it, epsg = its lenient identification and, with a code, wkt = the
// catalogue's OGC WKT of that code.
CrsInfo crs_info_from_proj4(std::string_view proj4);
CrsInfo crs_info_from_proj4(std::string&& proj4);

}  // namespace kxraster

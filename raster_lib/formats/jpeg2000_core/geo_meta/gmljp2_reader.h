// Reading the georeferencing of a GMLJP2 "xml " box: the origin, offset
// vectors, grid envelope and srsName of a gml:RectifiedGrid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"

namespace kxraster::formats::jpeg2000_core::geo_meta {

// The georeferencing of a GML text, or nothing when it has no RectifiedGrid
// or lacks a readable origin or two offset vectors; it never fails.
//
// The grid origin index is gml:low as written (0 0 when absent). For
// geographic EPSG codes GML gives latitude first; positions and offset
// vectors are turned to longitude first, as the rest of the library reads
// the same files.
std::optional<CrsInfo> parse_gmljp2_xml_payload(std::string_view text);

namespace gmljp2 {

// The trimmed text between the first `open` and the first `close` after it.
std::optional<std::string> extract_first(std::string_view text, std::string_view open, std::string_view close);

// The EPSG code in the trailing digits of an srsName
// ("urn:ogc:def:crs:EPSG::32633", "EPSG:4326"); nothing without digits or
// above 65535.
std::optional<uint16_t> parse_epsg(std::string_view srs_name);

}  // namespace gmljp2

}  // namespace kxraster::formats::jpeg2000_core::geo_meta

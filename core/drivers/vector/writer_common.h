// What every vector writer decides the same way: the EPSG code it may declare
// for a layer's CRS, the CRS text it stores in files, and the one geometry
// type a layer holds. None of these fails; each answers none when it cannot
// decide.
//
// Interim: the core's spatial-reference module and the EPSG catalogue's WKT
// export are not part of the build yet. The registry's WKT of a code is taken
// from the embedded EPSG table, and a code is read from a WKT by its last
// EPSG authority marker, until those modules take over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::vector {

// The EPSG code a writer may declare: the stored code when there is no WKT,
// or when the WKT is exactly the registry's text of that code; otherwise the
// code the WKT itself names (when the registry knows it); else none.
std::optional<uint32_t> trusted_epsg(const kxvector::Layer& layer);

// The CRS text written into files: the registry's WKT1 of the trusted code,
// else the layer's own WKT or the WKT of its code; none without CRS.
std::optional<std::string> output_wkt(const kxvector::Layer& layer);

// The single geometry type of a layer's features: Point with MultiPoint gives
// MultiPoint (likewise lines and polygons), collections go only with
// collections; any other mix, and a layer without geometry, gives none.
std::optional<kxvector::GeometryType> features_type(const kxvector::Layer& layer);

// The code after the last AUTHORITY["EPSG", or ID["EPSG", marker of a WKT; for
// a text without brackets, the code of an EPSG reference ("EPSG:4326",
// "urn:ogc:def:crs:EPSG::4326"); else none.
std::optional<uint32_t> epsg_from_wkt(std::string_view wkt);

}  // namespace gorvex::drivers::vector

// The vector library's own KML reader and writer (one layer, no styles).
//
// parse_str makes every Placemark of the document one feature, in document
// order, with its name, description and extended data as fields whose types
// are inferred from the texts, and its first geometry; the layer is named
// after the first named Document and is always EPSG:4326. to_string writes a
// layer as one Document of Placemarks with its coordinates as stored; write
// reprojects to EPSG:4326 first (prepare_kml_layer).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::kml {

// --- reading -------------------------------------------------------------------

GeoResult<Layer> parse_str(std::string_view text);
// Point, LineString, Polygon, MultiGeometry, MultiPoint, MultiLineString,
// MultiPolygon (not LinearRing).
bool is_geom_tag(std::string_view local);
GeoResult<Geometry> parse_geometry(const xml::XmlNode& e, size_t depth = 0);
// The tuples "lon,lat[,alt]" of a coordinates text.
GeoResult<std::vector<Coord>> parse_kml_coordinates(std::string_view text);

// --- writing -------------------------------------------------------------------

// A copy of the layer in EPSG:4326 (unchanged when it is in 4326 or has no CRS).
GeoResult<Layer> prepare_kml_layer(const Layer& layer);
// The document text with coordinates as stored; cannot fail.
std::string to_string(const Layer& layer);
// prepare_kml_layer, to_string, one whole-file write through a temporary sibling.
GeoResult<void> write(const Layer& layer, const std::string& path);

}  // namespace kxvector::kml

// The vector library's own GPX reader and writer.
//
// parse_layers gives the five layers other readers give a GPX document
// (EPSG:4326): waypoints, routes, tracks, route_points and track_points, with
// the fixed fields of each element kind (ele among them: points are 2D) and
// then the extra fields of the document (extension entries by prefix and
// name, the library's own kxv:attr entries by their name attribute), typed
// Integer, Float or Text over all their values. to_string writes one layer:
// a Point is a wpt, a LineString an rte, a MultiLineString a trk (gpx_type
// may say otherwise), z or an ele field as ele, other values as kxv:attr
// extension entries; write reprojects the layer to EPSG:4326 first.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::gpx {

// The five layers, always all five, in that order. GpxParse for text that is
// no well-formed XML; records without usable lon/lat have no geometry.
GeoResult<std::vector<Layer>> parse_layers(std::string_view text);

// The fixed fields of points (GPX 1.0 track points add course and speed) and
// of routes and tracks, in the order readers give them.
std::vector<std::pair<std::string_view, FieldType>> point_fields(bool gpx10, bool track_point);
std::vector<std::pair<std::string_view, FieldType>> line_fields();

// The document with coordinates as stored; NotImplemented for polygons,
// multi-points and collections.
GeoResult<std::string> to_string(const Layer& layer);
// The layer in EPSG:4326, to_string, one whole-file write through a temporary sibling.
GeoResult<void> write(const Layer& layer, const std::string& path);

}  // namespace kxvector::gpx

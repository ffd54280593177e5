// The vector library's own GPX reader and writer.
//
// parse_str makes every wpt, rte and trk element one feature of one layer
// (EPSG:4326): a Point, a LineString of the route points, or a LineString or
// MultiLineString of the track segments, with z from ele. The name, desc,
// time and type children and the extension entries become fields typed from
// their texts; gpx_type records the element kind. to_string writes a layer
// back in the same conventions (kxv:attr extension entries); write
// reprojects the layer to EPSG:4326 first.
#pragma once

#include <string>
#include <string_view>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::gpx {

GeoResult<Layer> parse_str(std::string_view text);

// The document with coordinates as stored; NotImplemented for polygons,
// multi-points and collections.
GeoResult<std::string> to_string(const Layer& layer);
// The layer in EPSG:4326, to_string, one whole-file write through a temporary sibling.
GeoResult<void> write(const Layer& layer, const std::string& path);

}  // namespace kxvector::gpx

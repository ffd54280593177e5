// The vector library's OSM PBF reader: the ways of a file as one layer
// "osm_ways" (EPSG:4326), a line per way or a polygon per closed area, with
// the name, highway and building tags as fields and every tag as one JSON
// text. Nodes and relations give no features. Blocks are decoded by the
// shared block decoder (blocks.h) on the worker pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"
#include "vector_lib/osmpbf/blocks.h"

namespace kxvector::osmpbf {

// Io when the file cannot be read; OsmPbf with the decoder's reason when a
// block is damaged, truncated or asks for an unsupported feature.
GeoResult<Layer> read(const std::string& path);

// A way as the layer takes it.
struct WayObject {
  int64_t id = 0;
  std::vector<int64_t> refs;
  std::vector<Tag> tags;  // ascending keys
};
// A node: longitude and latitude, its stored 1e-7 degree units to seven decimals.
struct NodeObject {
  int64_t id = 0;
  double x = 0, y = 0;
};

// The layer of the given ways (any order; features come in ascending way id)
// over the given nodes (any order). Nodes a way names but the file lacks are
// passed over; ways left with fewer than two coordinates give no feature. Of
// a node or way id given more than once, the last one given counts.
Layer layer_from_objects(std::vector<WayObject> ways, std::vector<NodeObject> nodes);

// Tab, line feed, carriage return, double quote and backslash escaped with a
// backslash; everything else copied.
std::string json_escape(std::string_view text);

}  // namespace kxvector::osmpbf

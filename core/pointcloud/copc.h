// COPC 1.0 reading: the info record, the octree hierarchy (pages loaded on
// demand), the traversal that selects nodes by box and depth, and the
// decoding of the selected nodes (independent layered LAZ chunks) into
// columns. Remote files are read in place: every byte goes through the
// source, and node groups of up to 16 MiB are announced with one prefetch.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/las_header.h"
#include "core/pointcloud/point_cloud.h"
#include "core/pointcloud/record_layout.h"
#include "core/pointcloud/source.h"

namespace gorvex::pointcloud {

struct VoxelKey {
  int32_t level = 0, x = 0, y = 0, z = 0;
  auto operator<=>(const VoxelKey&) const = default;
};

struct CopcNode {
  VoxelKey key;
  uint64_t offset = 0;
  int32_t byte_size = 0;
  int32_t point_count = 0;
};

// {"key":{"level":..,"x":..,"y":..,"z":..},"offset":..,"byte_size":..,"point_count":..}
std::string copc_node_json(const CopcNode& node);
// A JSON list of nodes.
std::string copc_nodes_json(const std::vector<CopcNode>& nodes);

class Copc {
 public:
  // The first VLR is the info record (the caller checked "copc"/1).
  static Result<Copc> open(Source& source, const LasHeader& header);

  // Reads a page once per offset; a page above 2^30 bytes is refused.
  Result<void> load_page(Source& source, uint64_t offset, uint64_t size);
  // The nodes with points inside the box (min x, y, z, max x, y, z) down to
  // max_level, depth first.
  Result<std::vector<CopcNode>> walk(Source& source, const std::optional<std::array<double, 6>>& box, int32_t max_level);
  // Every node with points, sorted by key.
  Result<std::vector<CopcNode>> all_nodes(Source& source);
  // The points the options select, as dimensions of the layout's fields.
  Result<std::vector<Dimension>> read(Source& source, const LasHeader& header, const Layout& layout,
                                      const PointReadOptions& options);

  std::array<double, 3> center{};
  double halfsize = 0;
  double spacing = 0;
  uint64_t root_hier_offset = 0;
  uint64_t root_hier_size = 0;
  std::array<double, 2> gpstime{};
  LaszipRecord laszip;
  uint64_t first_evlr = 0;
  std::map<VoxelKey, CopcNode> nodes;
  std::set<uint64_t> pages;
};

}  // namespace gorvex::pointcloud

// Writing COPC 1.0: the octree over encoded LAS 1.4 records (a cube around the
// points, nodes filled level by level with one point per 128³ sub-cell until
// a node holds at most the capacity), one layered LAZ chunk per node, the
// hierarchy EVLR and the COPC info VLR.
//
// The output depends only on the records: the processing order is a fixed
// permutation of the indices, nodes go out in key order, and nodes are
// compressed on the worker pool into separate buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/las_header.h"

namespace gorvex::pointcloud::copc_write {

struct Limits {
  uint64_t capacity = 100000;  // points a node holds before it samples
  uint32_t max_depth = 16;     // the deepest level, which keeps everything
};

// The file for `header` (version, format, record length, scale, offset,
// bounds, return counts, point count set; its VLRs and EVLRs the ones to
// keep) and its n records of header.point_record_length bytes, as pieces to
// write in order. InvalidArgument "too many VLRs", "LAZ: {}", and for a node
// of 2^31 points or bytes, which a hierarchy entry cannot describe.
Result<std::vector<std::vector<uint8_t>>> build(LasHeader header, const uint8_t* records, uint64_t n,
                                                 const Limits& limits, const std::string& laszip_description);

}  // namespace gorvex::pointcloud::copc_write

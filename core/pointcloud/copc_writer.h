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
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/las_header.h"

namespace gorvex::pointcloud::copc_write {

struct Limits {
  uint64_t capacity = 100000;  // points a node holds before it samples
  uint32_t max_depth = 16;     // the deepest level, which keeps everything
  // Positions of 64 bits whatever the count (they are taken from 2^32
  // points on); the file is the same either way.
  bool wide_positions = false;
};

// Takes each node's chunk, in file order, with its place in the file; the
// bytes may be cleared or kept. An error stops the writing and is returned.
using ChunkSink = std::function<Result<void>(uint64_t at, std::vector<uint8_t>& bytes)>;

// The file for `header` (version, format, record length, scale, offset,
// bounds, return counts, point count set; its VLRs and EVLRs the ones to
// keep) and its n records of header.point_record_length bytes, as segments
// to write in order: the header, the chunk table offset, one chunk per node,
// the chunk table, the EVLRs. With a sink the nodes' chunks go to it as they
// are made and their segments stay empty; the table offset (the second segment)
// tells where the table and the EVLRs go. InvalidArgument "too many VLRs",
// "LAZ: {}", and for a node of 2^31 points or bytes, which a hierarchy entry
// cannot describe.
Result<std::vector<std::vector<uint8_t>>> build(LasHeader header, const uint8_t* records, uint64_t n,
                                                 const Limits& limits, const std::string& laszip_description,
                                                 const ChunkSink& sink = nullptr);

}  // namespace gorvex::pointcloud::copc_write

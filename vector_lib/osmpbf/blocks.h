// OSM PBF decoding: the file is a sequence of (4-byte big-endian length,
// BlobHeader, Blob) frames; each Blob holds one zlib/zstd/lz4-compressed or
// raw HeaderBlock or PrimitiveBlock. Protobuf wire reading is protozero's;
// the block structure (string tables, dense nodes, delta codes) is decoded
// here. Faults are GeoError::OsmPbf with the reason.
//
// Every size read from the file is checked before anything is allocated for
// it, and every loop is bounded by the bytes it reads: a BlobHeader above
// 64 KiB, a Blob or raw_size above 32 MiB, data that does not inflate to
// exactly raw_size (a zlib bomb stops at raw_size), string indexes outside
// the table, dense arrays of unequal length and truncated input all fail
// with GeoError::OsmPbf.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vector_lib/geo_error.h"

namespace kxvector::osmpbf {

// Tags as key/value views into a block, and owned.
using TagView = std::pair<std::string_view, std::string_view>;
using Tag = std::pair<std::string, std::string>;

enum class MemberKind : uint8_t { Node = 0, Way = 1, Relation = 2 };

struct Member {
  MemberKind kind = MemberKind::Relation;
  int64_t ref = 0;
};

struct Relation {
  std::vector<std::pair<Member, std::string>> members;  // with roles
  std::vector<Tag> tags;
  int64_t id = 0;
};

inline constexpr uint32_t kMaxBlobHeader = 64u * 1024;
inline constexpr uint32_t kMaxBlob = 32u * 1024 * 1024;

struct Frame {
  std::string_view type;  // "OSMHeader", "OSMData", or another (skipped)
  std::span<const uint8_t> blob;
  uint64_t offset = 0;  // of the frame's length prefix, for messages
};

// The frames of a file up to its first fault, and that fault.
struct Framing {
  std::vector<Frame> frames;
  std::optional<GeoError> fault;
};
Framing frame(std::span<const uint8_t> file);

// The Blob's content, decompressed to exactly its raw_size.
GeoResult<std::vector<uint8_t>> blob_data(const Frame& f);

// Checks a HeaderBlock: every required feature must be one this decoder
// honours (OsmSchema-V0.6, DenseNodes, LocationsOnWays).
GeoResult<void> check_header(std::span<const uint8_t> data);

// One decoded PrimitiveBlock, ready to be fed to the builder in order.
struct Block {
  enum class Kind : uint8_t { Node, Way, Relation };
  struct Run {
    Kind kind;
    uint32_t begin, end;  // object positions within that kind's arrays
  };
  struct NodeCoords {
    double x, y;    // the point
    double rx, ry;  // rounded to seven decimals, for ways and relations
  };

  std::vector<uint8_t> data;  // the inflated block: node tag views point into it
  std::vector<Run> runs;      // file order
  std::vector<int64_t> node_ids;
  std::vector<NodeCoords> node_coords;
  std::vector<uint32_t> node_tag_end;  // node i's tags: [end[i-1], end[i]) of node_tags
  std::vector<TagView> node_tags;      // per node in ascending key order, keys unique
  std::vector<int64_t> way_ids;
  std::vector<std::vector<int64_t>> way_refs;
  std::vector<std::vector<Tag>> way_tags;
  std::vector<Relation> relations;
};

// Decodes a PrimitiveBlock; `data` is the inflated blob and is kept in the
// block.
GeoResult<Block> decode_block(std::vector<uint8_t> data);

// The coordinate kept for ways and relations: each value rounded to seven
// decimals, floor(v * 1e7 + 0.5) saturated to 64 bits (NaN gives 0) / 1e7.
double round7(double v);

// Coordinate of a raw value n of a block: 1e-9 * (offset + granularity * n).
double nano_coord(int64_t offset, int32_t granularity, int64_t n);

}  // namespace kxvector::osmpbf

// The Mapbox Vector Tile codec (version 2.1 on the Protocol Buffers wire
// format): in-memory layers of command-encoded features to the bytes of one
// tile and back, the geometry command encoding, and the decoding of a
// feature's commands into points, lines or polygons in tile coordinates
// (x east, y south, 0..extent across the tile).
//
// Our own wire code: the format needs four message types and a handful of
// fields, and the decoder must bound what hostile tiles can make it copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace gorvex::tiles::mvt {

// One attribute value; the alternative's index is the Value message's field
// number minus one: String, Float, Double, Int, UInt, SInt, Bool.
using MvtValue = std::variant<std::string, float, double, int64_t, uint64_t, int64_t, bool>;
enum ValueIndex : size_t { kString = 0, kFloat, kDouble, kInt, kUInt, kSInt, kBool };
inline MvtValue int_value(int64_t v) { return MvtValue(std::in_place_index<kInt>, v); }
inline MvtValue sint_value(int64_t v) { return MvtValue(std::in_place_index<kSInt>, v); }

using Tag = std::pair<std::string, MvtValue>;
using Tags = std::vector<Tag>;

struct MvtFeature {
  std::optional<uint64_t> id;
  std::vector<uint32_t> geometry;
  // Shared between the tile copies of one source feature; null: no tags.
  std::shared_ptr<const Tags> tags;
  // Orders features when a tile is cut to its limits; never on the wire.
  double weight = 0;
  uint32_t type = 0;  // 0 unknown, 1 point, 2 line string, 3 polygon
};

struct MvtLayer {
  std::string name;
  std::vector<MvtFeature> features;
  uint32_t extent = 4096;
};

// 64-bit: a decoded tile may reach past the 32-bit range; what we encode
// stays within it.
struct TilePoint {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const TilePoint&) const = default;
};
using Path = std::vector<TilePoint>;
struct TilePoints {
  Path points;
};
struct TileLines {
  std::vector<Path> lines;  // each of at least 2 vertices
};
struct TilePolygons {
  // Each polygon: exterior first, then its holes; every ring closed.
  std::vector<std::vector<Path>> polygons;
};
using TileGeom = std::variant<TilePoints, TileLines, TilePolygons>;

// The most text a decoded tile may copy into feature tags. A tile can name
// one long value from every feature, so a small tile could otherwise expand
// to gigabytes of copies.
inline constexpr uint64_t kTagTextBudget = 256ull << 20;

// A forward reader over the bytes of one message.
class Pb {
 public:
  explicit Pb(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool done() const { return pos_ >= bytes_.size(); }
  size_t position() const { return pos_; }
  Result<uint64_t> varint();
  // A length-prefixed run of varints, each cut to its low 32 bits.
  Result<std::vector<uint32_t>> packed();
  // A length-prefixed run of bytes (a view into the reader's bytes).
  Result<std::span<const uint8_t>> bytes();
  Result<uint64_t> fixed64();
  Result<uint32_t> fixed32();
  Result<void> skip(uint32_t wire_type);

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Appends the tag byte field * 8 + 2, the varint length and the bytes.
void put_bytes(std::vector<uint8_t>& out, uint32_t field, std::span<const uint8_t> bytes);
void put_varint(std::vector<uint8_t>& out, uint64_t v);

// The tile bytes; layers without features are left out. Cannot fail.
std::vector<uint8_t> encode(std::span<const MvtLayer> layers);
// One MoveTo carrying every point, deltas taken from (0, 0).
std::vector<uint32_t> encode_points(std::span<const TilePoint> points);
// Appends one path of at least two points (MoveTo, LineTo, and ClosePath
// when `close`); the cursor ends at the last point passed.
void encode_path(std::vector<uint32_t>& commands, std::span<const TilePoint> points, bool close, TilePoint& cursor);

// The layers of one uncompressed tile, in wire order; errors are
// InvalidData "MVT: ..." and nothing partial is returned. A tile that breaks
// the encoding rules is refused with what it breaks: a known field of the
// wrong wire type, a layer without a name or of an unknown version, tags
// that are no key/value pairs or point past the layer's keys and values, a
// geometry type outside 0..3, and commands that run past their parameters,
// close a ring with a count other than 1, or close a point or line.
Result<std::vector<MvtLayer>> decode(std::span<const uint8_t> bytes);
// The geometry of a feature's commands; none when they are malformed or
// describe nothing usable for the type.
std::optional<TileGeom> decode_geometry(uint32_t type, std::span<const uint32_t> commands);

inline uint32_t zigzag32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
inline int32_t unzigzag32(uint32_t n) { return static_cast<int32_t>((n >> 1) ^ (~(n & 1) + 1)); }

}  // namespace gorvex::tiles::mvt

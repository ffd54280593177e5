// One source geometry part into the command-encoded geometry of one vector
// tile: clipped to the tile's buffered square, simplified, quantised to tile
// units, rings repaired and oriented (exteriors positive with y down), and
// the finished tile brought within its size and feature limits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/tiles/vector/clip.h"
#include "core/tiles/vector/mvt.h"
#include "core/tiles/write_options.h"
#include "vector_lib/geometry.h"

namespace gorvex::tiles::vector {

// Where one tile lies, in EPSG:3857 metres.
struct TilePlacement {
  clip::Rect clip;  // the tile widened by the buffer on every side
  double west = 0;
  double north = 0;
  double size = 0;
  double extent = 4096;
  double tolerance = 0;  // simplification tolerance in metres
};

struct EncodedGeometry {
  uint32_t type = 0;  // 1 point, 2 line, 3 polygon
  std::vector<uint32_t> commands;
};

// A geometry part converted once to plain coordinates, so that offering it
// to many tiles does not convert it again.
struct PreparedPart {
  enum class Kind : uint8_t { Point, MultiPoint, Lines, Polygons, Nothing };
  Kind kind = Kind::Nothing;
  std::vector<clip::Pt> points;
  std::vector<clip::Line> lines;
  std::vector<std::vector<clip::Ring>> polygons;
  std::optional<clip::Rect> box;  // of all line or ring vertices
};
PreparedPart prepare_part(const kxvector::Geometry& part);

// The x, y of the vertices that place a geometry: polygons by their
// exterior rings only.
void collect_points(const kxvector::Geometry& g, std::vector<clip::Pt>& out);

std::optional<EncodedGeometry> encode_for_tile(const PreparedPart& part, const TilePlacement& placement);
inline std::optional<EncodedGeometry> encode_for_tile(const kxvector::Geometry& part, const TilePlacement& placement) {
  return encode_for_tile(prepare_part(part), placement);
}

// The self-intersection repair of a ring (without its closing vertex): the
// ring cut at its crossings (at most 32 cuts) into loops that each keep the
// crossing point, in ring order from the first vertex. A ring that does not
// cross itself comes back alone and unchanged.
std::vector<mvt::Path> split_ring(mvt::Path ring);

// Polygon area, line length or 0 for points, in tile units.
double feature_weight(uint32_t type, std::span<const uint32_t> commands);

// The tile's uncompressed bytes within `max_features` and (by extent
// reduction, then by keeping the heaviest features) `max_size`.
std::vector<uint8_t> encode_limited(std::vector<mvt::MvtLayer> layers, const TileWriteOptions& options);
// The layers re-encoded at a new extent; features that vanish are dropped.
std::vector<mvt::MvtLayer> reduce(std::span<const mvt::MvtLayer> layers, uint32_t new_extent, uint32_t old_extent);

}  // namespace gorvex::tiles::vector

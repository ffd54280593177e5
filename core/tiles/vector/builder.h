// Decoded vector tiles collected into layers: one layer per tile layer
// name, schemas grown (and widened) from the features' tags, geometries
// placed in EPSG:3857 and clipped to their tile's square.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/tiles/vector/clip.h"
#include "core/tiles/vector/mvt.h"
#include "vector_lib/layer.h"

namespace gorvex::tiles::vector {

// The place of a tile in EPSG:3857 metres; its square is
// [west, west + size] x [north - size, north].
struct TilePosition {
  double west = 0;
  double north = 0;
  double size = 0;
};
// (z, x, y) in the XYZ scheme.
TilePosition tile_position(uint8_t z, uint32_t x, uint32_t y);

struct Builder {
  std::vector<kxvector::Layer> layers;
  // Per layer: its definition declares a geometry type (single geometries
  // then come back as multi-geometries).
  std::vector<bool> declared_types;
  std::unordered_map<std::string, size_t> index;
  // No layers created and no fields added or changed.
  bool fixed_layers = false;
  bool clip = true;

  // One tile (plain or gzip); `names` empty means every layer. A tile that
  // fails to decode leaves the builder as it was.
  Result<void> add_tile(std::span<const uint8_t> bytes, const std::optional<TilePosition>& position,
                        std::span<const std::string> names);
};

// Tile geometry to map geometry: placed by the position (or y flipped to
// extent - y without one) and cut to `clip` when given; none when nothing
// is left.
std::optional<kxvector::Geometry> to_geometry(const mvt::TileGeom& g, const std::optional<TilePosition>& position,
                                              uint32_t extent, const std::optional<clip::Rect>& clip, bool declared);

}  // namespace gorvex::tiles::vector

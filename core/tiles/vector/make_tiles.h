// The vector tile pyramid writer: layers into every tile of a zoom range
// that their geometries touch, in Web Mercator, with the layer document
// that describes them, the geographic bounds and the zoom range.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/thread_pool.h"
#include "core/error.h"
#include "core/tiles/json_text.h"
#include "core/tiles/vector/mvt.h"
#include "core/tiles/write_options.h"
#include "vector_lib/layer.h"

namespace gorvex::tiles::vector {

struct EncodedTile {
  uint8_t z = 0;
  uint32_t x = 0;
  uint32_t y = 0;  // row from the north
  std::vector<uint8_t> bytes;
};

struct VectorTiles {
  std::vector<EncodedTile> tiles;  // sorted by (z, x, y); uncompressed tile bytes
  Json json;                       // {"vector_layers": [...], "tilestats": {...}}
  std::array<double, 4> bounds{};  // west, south, east, north in degrees
  uint8_t minzoom = 0;
  uint8_t maxzoom = 0;
};

// Tiles are cut and encoded on `pool`; the result does not depend on its
// number of threads.
Result<VectorTiles> make_tiles(std::span<const kxvector::Layer> layers, const TileWriteOptions& options,
                               kxbase::ThreadPool& pool);
Result<VectorTiles> make_tiles(std::span<const kxvector::Layer> layers, const TileWriteOptions& options);

// The tag value of a field value; none for Null.
std::optional<mvt::MvtValue> tag_value(const kxvector::FieldValue& v);

}  // namespace gorvex::tiles::vector

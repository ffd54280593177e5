// Tile and strip encoding: cuts one chunk out of a pyramid level, lays its
// samples out pixel-interleaved and little-endian, and compresses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/geotiff/write_options.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster_data.h"

namespace gorvex::gtiff_write {

// One level of the pyramid: the raster's samples (level 0, borrowed) or an
// overview's own, band-sequential and row-major.
struct Level {
  const kxraster::RasterData* samples = nullptr;
  size_t width = 0, height = 0, bands = 0;
};

// Chunk geometry, the same for every chunk of a level.
struct ChunkGeometry {
  size_t across = 1;        // tile columns (1 for strips)
  size_t chunk_width = 0;   // tile edge, or the level width
  size_t chunk_height = 0;  // tile edge, or rows per strip
  bool tiled = false;
  Compression compression = Compression::None;
  // Applied with LZW, DEFLATE and ZSTD only.
  Predictor predictor = Predictor::None;
  int level = 0;  // DEFLATE or ZSTD level; 0: 6 and 9
};

// The bytes of chunk `index`. Tiles are always full size (zero padding past
// the edges); the last strip holds only the rows that remain.
Result<std::vector<uint8_t>> encode_chunk(const Level& level, const ChunkGeometry& g, size_t index);

// Appends one sample of `type` converted from a 64-bit float, little-endian:
// integers round half away from zero and saturate (NaN gives 0).
void encode_sample_le(kxraster::DataType type, std::vector<uint8_t>& out, double value);

}  // namespace gorvex::gtiff_write

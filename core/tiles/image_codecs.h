// The two ends of raster tiles: decoding the bytes of one stored tile into
// 8-bit pixels, and cutting one zoom level of an image into 256 x 256 tiles
// encoded as PNG, JPEG or WebP.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.h"
#include "core/tiles/archive.h"

namespace gorvex::tiles {

// A decoded tile: interleaved, row-major from the north-west corner.
struct Image {
  std::vector<uint8_t> data;
  uint64_t width = 0;
  uint64_t height = 0;
  uint8_t channels = 0;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
};

// Tiles larger than this on either side are refused ("tile image: too
// large") before any pixel memory is taken.
inline constexpr uint32_t kMaxTileSide = 4096;

// PNG, JPEG or WebP by the leading bytes; every failure is InvalidData
// "tile image: ...".
Result<Image> decode_image(std::span<const uint8_t> bytes);

// One zoom level of the image being tiled.
struct Pixels {
  std::vector<uint8_t> color;  // bands planes of width x height, row 0 north
  std::vector<uint8_t> alpha;  // one plane; 0 is transparent
  uint64_t width = 0;
  uint64_t height = 0;
  uint8_t bands = 1;  // 1 gray, 3 RGB
};

struct CutTile {
  uint8_t z = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  std::vector<uint8_t> bytes;
};

// The non-empty 256 x 256 tiles of the pixels placed at (col_offset,
// row_offset) of the zoom's global pixel grid, rows from the north, then
// columns from the west. Tiles are encoded on the worker pool; the first
// failing tile in that order gives the error.
Result<std::vector<CutTile>> cut_tiles(const Pixels& pixels, uint8_t zoom, int64_t col_offset, int64_t row_offset,
                                       TileFormat format, uint8_t quality);

}  // namespace gorvex::tiles

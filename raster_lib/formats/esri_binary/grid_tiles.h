// The tiles of an ArcInfo binary grid. w001001.adf holds one block of
// tile-width × tile-height cells per tile, each behind a big-endian 16-bit
// count of the 16-bit words that follow. Float grids store raw big-endian
// float32 cells; integer grids start each tile with a type byte, the byte
// width of a base value and that value, then cells in the type's coding.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "raster_lib/raster_error.h"

namespace kxraster::formats::esri_binary::grid_tiles {

// The missing-cell markers other readers of the format expect.
inline constexpr int32_t kIntNoData = -2147483647;
inline constexpr float kFloatNoData = -std::numeric_limits<float>::max();

// Integer tile types this module writes.
inline constexpr uint8_t kConstantTile = 0x00;  // every cell the base value
inline constexpr uint8_t kRaw32Tile = 0x20;     // big-endian int32 cells plus the base value

// The stored form of a tile without its word count: a constant tile when all
// cells agree, otherwise raw 32-bit cells with base value 0 (a base taken
// from the cells could push a missing cell's offset past 32 bits). Always an
// even number of bytes.
std::string encode_int(std::span<const int32_t> cells);
std::string encode_float(std::span<const float> cells);

// `body` is a tile's stored form; `out` gets every cell of the tile. Integer
// tiles of the constant, raw 1-, 4-, 8-, 16- and 32-bit and run-length 8-,
// 16- and 32-bit types decode (cells below 32 bits are unsigned offsets from
// the base value); the CCITT type is refused as not implemented.
RasterResult<void> decode_int(std::string_view body, std::span<int32_t> out);
RasterResult<void> decode_float(std::string_view body, std::span<float> out);

}  // namespace kxraster::formats::esri_binary::grid_tiles

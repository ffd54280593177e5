// The COG "ghost area": the block of structural metadata text written right
// after the TIFF header, and the tile framing it promises (each tile preceded
// by its byte count and followed by a copy of its last 4 bytes). Readers take
// a file as a COG only when both are there, so every COG writer uses these.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kxgeotiff::cog {

// Bytes of framing around each tile: the 4-byte size leader and the 4-byte
// trailer.
inline constexpr uint64_t kTileLeader = 4;
inline constexpr uint64_t kTileTrailer = 4;

// The size line ("GDAL_STRUCTURAL_METADATA_SIZE=000140 bytes\n", counting the
// bytes after it) and the body, padded with one zero byte to even length.
std::vector<uint8_t> ghost_area();

// Appends one framed tile: its size as a little-endian uint32, its bytes and
// a copy of its last 4 bytes (zero-filled in front when it is shorter). The
// tile's offset for the directory is the position after the leader.
void append_framed_tile(std::vector<uint8_t>& out, std::span<const uint8_t> tile);

// The 8 framing bytes of a tile, for writers that stream the tile itself.
std::vector<uint8_t> tile_leader(std::span<const uint8_t> tile);
std::vector<uint8_t> tile_trailer(std::span<const uint8_t> tile);

}  // namespace kxgeotiff::cog

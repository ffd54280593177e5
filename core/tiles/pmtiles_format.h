// The building blocks of PMTiles version 3 archives shared by the reader and
// the writer: the 127-byte header, directory entries and their varint
// encoding, the Hilbert-curve tile ids, and the (de)compression codes.
// Every multi-byte number of the format is little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"

namespace gorvex::tiles::pmtiles {

inline constexpr size_t kHeaderSize = 127;
// The reader's first read: header and (as written here) root directory.
inline constexpr uint64_t kFirstRead = 16384;

// Compression codes of the header (internal and tile compression).
enum Compression : uint8_t { kUnknownCompression = 0, kNone = 1, kGzip = 2, kBrotli = 3, kZstd = 4 };
// Tile type codes.
// kMlt: MapLibre Tiles, a vector tile encoding this library does not decode.
enum TileType : uint8_t { kUnknownType = 0, kMvt = 1, kPng = 2, kJpeg = 3, kWebp = 4, kAvif = 5, kMlt = 6 };

struct Header {
  uint8_t version = 3;
  uint64_t root_offset = 0, root_length = 0;
  uint64_t metadata_offset = 0, metadata_length = 0;
  uint64_t leaf_offset = 0, leaf_length = 0;
  uint64_t data_offset = 0, data_length = 0;
  uint64_t addressed_tiles = 0, tile_entries = 0, tile_contents = 0;
  bool clustered = false;
  uint8_t internal_compression = 0, tile_compression = 0, tile_type = 0;
  uint8_t min_zoom = 0, max_zoom = 0;
  int32_t min_lon_e7 = 0, min_lat_e7 = 0, max_lon_e7 = 0, max_lat_e7 = 0;
  uint8_t center_zoom = 0;
  int32_t center_lon_e7 = 0, center_lat_e7 = 0;
};

// The header of the first bytes of a file: "PMTiles: truncated header",
// "PMTiles: not a PMTiles archive", "PMTiles: version {} is not supported
// (only 3)".
Result<Header> parse_header(std::span<const uint8_t> bytes);
std::array<uint8_t, kHeaderSize> serialize_header(const Header& h);

// One directory entry: run_length >= 1 is a run of tiles sharing the content
// at `offset` of the tile data section; 0 points to a leaf directory at
// `offset` of the leaf section.
struct Entry {
  uint64_t tile_id = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
  uint32_t run_length = 0;
  bool operator==(const Entry&) const = default;
};

// One unsigned LEB128 varint at `pos`, which it advances.
Result<uint64_t> read_uvarint(std::span<const uint8_t> bytes, size_t& pos);
void write_uvarint(std::vector<uint8_t>& out, uint64_t v);

// A decoded directory (its internal compression already undone). Entries
// are not checked for order here; readers that rely on it check it.
Result<std::vector<Entry>> parse_directory(std::span<const uint8_t> bytes);
std::vector<uint8_t> serialize_directory(std::span<const Entry> entries);

// The first tile id of zoom z, (4^z - 1) / 3; z <= 31.
inline uint64_t zoom_base(uint8_t z) { return ((uint64_t(1) << (2 * z)) - 1) / 3; }
// The id of a tile along the Hilbert curve of its zoom; none for z > 31 or
// x, y outside the zoom's grid.
std::optional<uint64_t> tile_id(uint8_t z, uint32_t x, uint32_t y);
struct TileKey {
  uint8_t z = 0;
  uint32_t x = 0, y = 0;
  bool operator==(const TileKey&) const = default;
};
// The tile of an id; every 64-bit id below the end of zoom 31 has one.
TileKey tile_of_id(uint64_t id);

// Caps on decompressed sizes: what a directory, the metadata or one tile may
// expand to before the archive is taken as hostile.
inline constexpr uint64_t kDirectoryCap = 64ull << 20;
inline constexpr uint64_t kMetadataCap = 64ull << 20;
inline constexpr uint64_t kTileCap = 64ull << 20;

// Undoes a compression code: 0 and 1 copy, 2 gzip, 4 zstd, 3 Unsupported
// "PMTiles: brotli compression is not supported", other codes "PMTiles:
// unknown compression {}".
Result<std::vector<uint8_t>> decompress(std::span<const uint8_t> bytes, uint8_t code, uint64_t cap = kTileCap);
// Code 1 copies, 2 gzips, others are Unsupported.
Result<std::vector<uint8_t>> compress(std::span<const uint8_t> bytes, uint8_t code);

}  // namespace gorvex::tiles::pmtiles

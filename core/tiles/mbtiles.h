// MBTiles: an SQLite database of tiles (a `tiles` table, or a `tiles` view
// over `map` and `images`) with a `metadata` name/value table, rows stored
// in the TMS scheme. Read whole into memory and keyed in the XYZ scheme;
// written as a complete database image by the system's own SQLite writer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/sqlite/value.h"

namespace gorvex::tiles {

// (zoom, column, row) with row 0 at the north edge.
struct TileId {
  uint8_t z = 0;
  uint32_t x = 0;
  uint32_t y = 0;
  bool operator==(const TileId&) const = default;
  auto operator<=>(const TileId&) const = default;
};
struct TileIdHash {
  size_t operator()(const TileId& k) const {
    return std::hash<uint64_t>()((uint64_t(k.x) << 32 | k.y) * 31 + k.z);
  }
};

class MbTiles {
 public:
  static Result<MbTiles> from_bytes(std::vector<uint8_t> bytes);

  const std::vector<std::pair<std::string, std::string>>& metadata() const { return metadata_; }
  // (min, max) from readable minzoom and maxzoom rows, else from the tiles.
  std::optional<std::pair<uint8_t, uint8_t>> zoom_range() const;
  // (x, y) of the tiles of a zoom, ascending by x, then y.
  std::vector<std::pair<uint32_t, uint32_t>> tiles_at_zoom(uint8_t z) const;
  // The tile of the zoom with the smallest (x, y), if any.
  const std::vector<uint8_t>* any_tile(uint8_t z) const;
  const std::vector<uint8_t>* tile(const TileId& key) const;
  size_t tile_count() const { return tiles_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> metadata_;
  std::unordered_map<TileId, std::vector<uint8_t>, TileIdHash> tiles_;
};

namespace mbtiles {

// The text by which `map` and `images` rows are joined: integers and reals
// by their shortest decimal text (7, 7.0 and "7" meet), text as it is, blobs
// as lower-case hexadecimal, null as the empty text.
std::string id_key(const sqlite::Value& v);

struct OutTile {
  uint8_t z = 0;
  uint32_t x = 0;
  uint32_t y = 0;  // XYZ row
  std::vector<uint8_t> data;
};

// The bytes of a complete MBTiles database. A key listed twice, a zoom above
// 30 or a row outside its zoom is refused (InvalidArgument): the file's
// UNIQUE index could not hold it.
Result<std::vector<uint8_t>> write(std::span<const std::pair<std::string, std::string>> metadata,
                                   std::vector<OutTile> tiles);

}  // namespace mbtiles
}  // namespace gorvex::tiles

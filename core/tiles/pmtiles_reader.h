// The PMTiles v3 reader: opens an archive through its byte source, locates
// tiles through the root and leaf directories, lists the tiles of a tile-id
// range and reads batches of tiles.
//
// Hostile archives are bounded: directories are sorted by construction,
// leaves nest at most four levels, a leaf contributes only ids inside its
// pointer's range, a listing stops at the header's addressed-tile count,
// decompression is capped and the leaf cache is bounded in bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/tiles/json_text.h"
#include "core/tiles/pmtiles_format.h"
#include "core/tiles/source.h"

namespace gorvex::tiles::pmtiles {

// Where a tile lies: absolute offset in the file and length.
struct Located {
  uint64_t offset = 0;
  uint64_t length = 0;
};

class Reader {
 public:
  static Result<Reader> open(Source source);

  const Header& header() const { return header_; }
  const Json& metadata() const { return metadata_; }
  const std::vector<Entry>& root() const { return root_; }
  const Source& source() const { return source_; }

  Result<std::optional<Located>> locate(uint8_t z, uint32_t x, uint32_t y);
  // The entries of the leaf directory at `offset` (within the leaf section).
  Result<std::vector<Entry>> leaf(uint64_t offset, uint64_t length);
  // Appends the (x, y) of every tile whose id lies in [lo, hi), at most
  // `limit` of them (listing stops there without error).
  Result<void> collect(const std::vector<Entry>& entries, uint64_t lo, uint64_t hi,
                       std::vector<std::pair<uint32_t, uint32_t>>& out, size_t depth,
                       uint64_t limit = UINT64_MAX);
  // The (x, y) of the tiles of zoom z in tile-id order, at most `limit`.
  Result<std::vector<std::pair<uint32_t, uint32_t>>> tiles_at_zoom(uint8_t z, uint64_t limit = UINT64_MAX);
  // Tiles with the tile compression undone, in key order; absent where the
  // archive has no such tile.
  Result<std::vector<std::optional<std::vector<uint8_t>>>> tiles(std::span<const TileKey> keys);
  Result<std::optional<std::vector<uint8_t>>> tile(uint8_t z, uint32_t x, uint32_t y);

  // The most positions one listing may produce when the header does not say.
  static constexpr uint64_t kListCap = uint64_t(1) << 26;
  // The leaf cache is emptied when its decoded entries exceed this many bytes.
  static constexpr uint64_t kLeafCacheBytes = 64ull << 20;

 private:
  Reader(Source s) : source_(std::move(s)) {}
  Result<std::optional<Located>> locate_id(uint64_t id);
  // The cached leaf itself, shared: locating a tile must not copy thousands
  // of entries.
  Result<std::shared_ptr<const std::vector<Entry>>> leaf_ref(uint64_t offset, uint64_t length);

  Source source_;
  Header header_;
  std::vector<Entry> root_;
  Json metadata_ = Json::object();
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const std::vector<Entry>>> leaf_cache_;
  uint64_t leaf_cache_bytes_ = 0;
  // Positions listed by the current collect call (checked against the cap).
  uint64_t listed_ = 0;
};

}  // namespace gorvex::tiles::pmtiles

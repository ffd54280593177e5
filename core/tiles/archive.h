// TileArchive: the one door to tile archive files. An MBTiles file is read
// whole into memory; a PMTiles file is read on demand through its byte
// source (local positional reads or HTTP range requests). Both answer tile,
// zoom-level, metadata, bounds and format questions alike, tiles keyed in
// the XYZ scheme (row 0 at the north edge).
//
// Used by one thread at a time: PMTiles reads fill a leaf-directory cache.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/tiles/json_text.h"
#include "core/tiles/mbtiles.h"
#include "core/tiles/pmtiles_reader.h"
#include "core/vfs.h"

namespace gorvex::tiles {

enum class ArchiveKind : uint8_t { PMTiles, MBTiles };
enum class TileFormat : uint8_t { Mvt, Png, Jpeg, Webp, Avif, Unknown };

// By name only: the text before the first '?' or '#', lower-cased, ending in
// ".pmtiles" or ".mbtiles".
std::optional<ArchiveKind> archive_kind(std::string_view name);

// The format of tile bytes by their signature (PNG, JPEG, WebP, gzip or a
// bare vector tile); Unknown otherwise.
TileFormat sniff_format(std::span<const uint8_t> bytes);

class TileArchive {
 public:
  // A local path, a URL or any location syntax (zip members included).
  static Result<TileArchive> open(std::string_view path);
  // SQLite bytes are MBTiles, anything else goes to the PMTiles reader.
  static Result<TileArchive> from_bytes(std::vector<uint8_t> bytes);

  ArchiveKind kind() const { return mb_ ? ArchiveKind::MBTiles : ArchiveKind::PMTiles; }
  const MbTiles* mbtiles() const { return mb_.get(); }
  pmtiles::Reader* pmtiles() { return pm_.get(); }
  const pmtiles::Reader* pmtiles() const { return pm_.get(); }

  Result<std::optional<std::vector<uint8_t>>> tile(uint8_t z, uint32_t x, uint32_t y);
  // One answer per key, in key order; the first error ends the call.
  Result<std::vector<std::optional<std::vector<uint8_t>>>> tiles(std::span<const TileId> keys);
  // (x, y) of the tiles present at zoom z, at most `limit` of them (PMTiles
  // in tile-id order, MBTiles by x then y).
  Result<std::vector<std::pair<uint32_t, uint32_t>>> tiles_at_zoom(uint8_t z, uint64_t limit = UINT64_MAX);

  Json json() const;
  std::vector<std::pair<std::string, std::string>> metadata() const;
  // [west, south, east, north] in degrees.
  std::optional<std::array<double, 4>> bounds() const;
  TileFormat format() const;
  // A PMTiles archive of MapLibre Tiles (MLT), which no reader here decodes.
  bool holds_mlt() const;
  std::optional<std::pair<uint8_t, uint8_t>> zoom_range() const;

 private:
  TileArchive() = default;
  std::unique_ptr<MbTiles> mb_;
  std::unique_ptr<pmtiles::Reader> pm_;
  // The extracted copy of a zipped PMTiles archive, alive as long as we are.
  std::optional<vfs::LocalPath> local_;
};

}  // namespace gorvex::tiles

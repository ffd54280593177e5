// TileRaster: a raster tile archive (PNG, JPEG or WebP tiles) seen as a
// north-up 8-bit raster in EPSG:3857 at one zoom level, the lower zoom levels
// as its overviews. It is the archives' WindowSource: a window fetches,
// decodes (on the worker pool) and caches only the tiles it touches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"
#include "core/lazy/window_source.h"
#include "core/tiles/archive.h"
#include "core/tiles/image_codecs.h"

namespace gorvex::tiles {

inline constexpr double kWorldHalf = 20037508.342789244;
inline constexpr double kWorldWidth = 40075016.68557849;
inline constexpr double kEarthRadius = 6378137.0;

struct TileLevel {
  uint64_t width = 0;
  uint64_t height = 0;
  int64_t col_offset = 0;  // of the top-left pixel in the zoom's global pixel grid
  int64_t row_offset = 0;
  uint8_t zoom = 0;
};

class TileRaster final : public lazy::WindowSource {
 public:
  // The archive at `zoom` (default: its highest level).
  static Result<TileRaster> make(TileArchive archive, std::optional<uint8_t> zoom);

  TileRaster(TileRaster&&) noexcept = default;
  TileRaster& operator=(TileRaster&&) noexcept = default;

  std::vector<std::pair<uint64_t, uint64_t>> overviews() const override;
  Result<kxraster::RasterData> read(size_t level, const cog::Window& window,
                                    std::span<const uint64_t> bands) override;

  RasterDataset header() const;
  kxraster::Metadata metadata() const;
  Result<RasterDataset> read_all();

  const std::vector<TileLevel>& levels() const { return levels_; }
  uint64_t bands() const { return bands_; }
  uint64_t tile_size() const { return tile_size_; }
  // x_min, y_min, x_max, y_max in metres.
  const std::array<double, 4>& extent() const { return extent_; }
  double resolution() const { return res_; }
  size_t cached_tiles() const { return cache_.size(); }
  TileArchive& archive() { return archive_; }

  // Cache bounds: emptied when a read needs new tiles and the cache holds
  // more than this many entries or decoded bytes.
  static constexpr size_t kCacheEntries = 4096;
  static constexpr uint64_t kCacheBytes = 512ull << 20;
  // Keys fetched from the archive per request.
  static constexpr size_t kBatch = 512;

 private:
  explicit TileRaster(TileArchive a) : archive_(std::move(a)) {}

  TileArchive archive_;
  std::vector<TileLevel> levels_;
  std::unordered_map<TileId, std::shared_ptr<const Image>, TileIdHash> cache_;  // nullptr: no such tile
  uint64_t cache_bytes_ = 0;
  uint64_t bands_ = 1;
  uint64_t tile_size_ = 256;
  std::array<double, 4> extent_{};
  double res_ = 1;
};

// A lazy raster over the tile raster.
lazy::LazyRaster from_tiles(TileRaster raster);

// None unless the path's file name is a tile archive (zip members are not
// opened lazily); vector tiles are refused.
Result<std::optional<TileRaster>> open_lazy(std::string_view path);

}  // namespace gorvex::tiles

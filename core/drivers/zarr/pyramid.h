// A multiscale Zarr store read lazily: the full-resolution array is read at
// once, each overview array the first time a window of its level is asked
// for, then kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/lazy/lazy_raster.h"
#include "core/lazy/window_source.h"

namespace gorvex::drivers::zarr {

struct PyramidLevel {
  std::string path;
  uint64_t width = 0;   // from the level array's own shape
  uint64_t height = 0;
  std::optional<RasterDataset> cached;
};

class Pyramid final : public lazy::WindowSource {
 public:
  Pyramid(RasterDataset base, std::vector<PyramidLevel> levels) : base_(std::move(base)), levels_(std::move(levels)) {}

  std::vector<std::pair<uint64_t, uint64_t>> overviews() const override;
  Result<kxraster::RasterData> read(size_t level, const cog::Window& window,
                                    std::span<const uint64_t> bands) override;

  const std::vector<PyramidLevel>& levels() const { return levels_; }
  const RasterDataset& base() const { return base_; }

 private:
  RasterDataset base_;
  std::vector<PyramidLevel> levels_;
};

// The levels a multiscale store describes, largest first; none when the path
// is not a multiscale store with at least one usable overview level.
struct PyramidPlan {
  std::vector<PyramidLevel> levels;
};
std::optional<PyramidPlan> plan_pyramid(const std::string& path);

// A LazyRaster over the store's Pyramid; none (not handled) for anything
// that is not a multiscale store with an overview level; an error when the
// base raster cannot be read.
Result<std::optional<lazy::LazyRaster>> open_lazy(const std::string& path);

}  // namespace gorvex::drivers::zarr

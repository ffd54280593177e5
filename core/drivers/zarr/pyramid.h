// A Zarr store read lazily: each window of the full-resolution array or of
// an overview level is read from the chunks it meets; a level's metadata is
// read the first time a window of it is asked for, then kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/drivers/zarr/raster_view.h"
#include "core/lazy/lazy_raster.h"
#include "core/lazy/window_source.h"

namespace gorvex::drivers::zarr {

struct PyramidLevel {
  std::string path;
  uint64_t width = 0;   // from the level array's own shape
  uint64_t height = 0;
  std::optional<ArrayRaster> view;
};

class Pyramid final : public lazy::WindowSource {
 public:
  Pyramid(ArrayRaster base, std::vector<PyramidLevel> levels) : base_(std::move(base)), levels_(std::move(levels)) {}

  std::vector<std::pair<uint64_t, uint64_t>> overviews() const override;
  Result<kxraster::RasterData> read(size_t level, const cog::Window& window,
                                    std::span<const uint64_t> bands) override;

  const std::vector<PyramidLevel>& levels() const { return levels_; }
  const ArrayRaster& base() const { return base_; }

 private:
  ArrayRaster base_;
  std::vector<PyramidLevel> levels_;
};

// The levels a multiscale store describes, largest first; none when the path
// is not a multiscale store with at least one usable overview level.
struct PyramidPlan {
  std::vector<PyramidLevel> levels;
};
std::optional<PyramidPlan> plan_pyramid(const std::string& path);

// A LazyRaster over the store's Pyramid (without overviews for a store of
// one level); none (not handled) for a path that is not valid UTF-8; an
// error when the array's metadata cannot be read as a raster.
Result<std::optional<lazy::LazyRaster>> open_lazy(const std::string& path);

}  // namespace gorvex::drivers::zarr

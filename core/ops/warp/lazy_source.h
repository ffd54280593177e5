// A lazy raster (a TIFF read in place) as a warp source: the header warp
// plans with and a WindowReader that decodes only the windows asked for.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/dataset.h"
#include "core/lazy/lazy_raster.h"
#include "core/ops/warp/warp.h"

namespace gorvex::ops::warp {

class LazyWindowReader final : public WindowReader {
 public:
  // The reader and the raster's header (no samples). None when the raster
  // is not a north-up TIFF read in place: such inputs are read whole.
  static std::optional<std::pair<std::unique_ptr<LazyWindowReader>, RasterDataset>> of(lazy::LazyRaster& raster);

  Result<kxraster::RasterData> read(uint64_t col, uint64_t row, uint64_t cols, uint64_t rows) override;

 private:
  explicit LazyWindowReader(lazy::LazyRaster& raster) : raster_(raster) {}
  lazy::LazyRaster& raster_;
};

}  // namespace gorvex::ops::warp

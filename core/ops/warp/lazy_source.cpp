#include "core/ops/warp/lazy_source.h"

namespace gorvex::ops::warp {

std::optional<std::pair<std::unique_ptr<LazyWindowReader>, RasterDataset>> LazyWindowReader::of(
    lazy::LazyRaster& raster) {
  if (!raster.tiff()) return std::nullopt;
  std::optional<RasterDataset> header = raster.north_up_header();
  if (!header) return std::nullopt;
  return std::make_pair(std::unique_ptr<LazyWindowReader>(new LazyWindowReader(raster)), std::move(*header));
}

Result<kxraster::RasterData> LazyWindowReader::read(uint64_t col, uint64_t row, uint64_t cols, uint64_t rows) {
  KX_ASSIGN_OR_RETURN(RasterDataset window, raster_.read_window(cog::Window{col, row, cols, rows}, lazy::ReadOptions{}));
  return std::move(window.raster.data);
}

}  // namespace gorvex::ops::warp

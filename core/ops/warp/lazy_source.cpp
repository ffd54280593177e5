#include "core/ops/warp/lazy_source.h"

namespace gorvex::ops::warp {

std::optional<std::pair<std::unique_ptr<LazyWindowReader>, RasterDataset>> LazyWindowReader::of(
    lazy::LazyRaster& raster) {
  if (!raster.tiff()) return std::nullopt;
  Result<std::pair<uint64_t, uint64_t>> size = raster.level_size(std::nullopt);
  Result<std::array<double, 6>> gt = raster.level_geo_transform(std::nullopt);
  if (!size.ok() || !gt.ok()) return std::nullopt;
  const auto& g = gt.value();
  // The header is a north-up raster: rotated or south-up grids are read whole.
  if (!(g[2] == 0 && g[4] == 0 && g[1] > 0 && g[5] < 0)) return std::nullopt;
  RasterDataset header;
  kxraster::Raster& r = header.raster;
  r.cols = size.value().first;
  r.rows = size.value().second;
  r.bands = raster.band_count();
  r.cell_size_x = g[1];
  r.cell_size_y = -g[5];
  r.x_min = g[0];
  r.y_min = g[3] + static_cast<double>(r.rows) * g[5];
  r.data_type = raster.data_type();
  r.crs = raster.crs_info();
  const std::optional<double> nodata = raster.nodata();
  header.nodata_set = nodata.has_value();
  r.nodata = nodata.value_or(-9999);
  header.driver = raster.driver();
  return std::make_pair(std::unique_ptr<LazyWindowReader>(new LazyWindowReader(raster)), std::move(header));
}

Result<kxraster::RasterData> LazyWindowReader::read(uint64_t col, uint64_t row, uint64_t cols, uint64_t rows) {
  KX_ASSIGN_OR_RETURN(RasterDataset window, raster_.read_window(cog::Window{col, row, cols, rows}, lazy::ReadOptions{}));
  return std::move(window.raster.data);
}

}  // namespace gorvex::ops::warp

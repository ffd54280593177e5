#include "core/lazy/lazy_write.h"

#include <cstdint>
#include <vector>

namespace gorvex::lazy {

Result<void> write_raster(LazyRaster& raster, std::string_view path, const RasterWriteOptions& options) {
  geotiff::TiffRaster* tiff = raster.tiff();
  // The header read() would give, without the pixels: a north-up TIFF's.
  std::optional<RasterDataset> header = tiff ? raster.north_up_header() : std::nullopt;
  if (!header || header->raster.cols == 0 || header->raster.rows == 0 || header->raster.bands == 0) {
    KX_ASSIGN_OR_RETURN(RasterDataset whole, raster.read());
    return dataset::write_raster_dataset(whole, path, options);
  }
  std::vector<uint64_t> bands(header->raster.bands);
  for (size_t b = 0; b < bands.size(); ++b) bands[b] = b + 1;
  const size_t cols = header->raster.cols;
  const dataset::RasterRowReader rows = [tiff, bands, cols](size_t y0, size_t n, kxraster::RasterData& out) {
    return tiff->read_into(0, cog::Window{0, y0, cols, n}, bands, out);
  };
  header->raster.data = kxraster::RasterData::new_filled(header->raster.data_type, 0, 0.0);
  RasterWriteOptions with_bands = options;
  if (with_bands.band_attributes.empty()) with_bands.band_attributes = header->band_attributes;
  return dataset::write_raster_with_nodata(header->raster, header->nodata_set, path, with_bands, header->raster.nodata,
                                           &rows);
}

}  // namespace gorvex::lazy

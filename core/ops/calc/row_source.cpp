#include "core/ops/calc/row_source.h"

#include <algorithm>

namespace gorvex::ops::calc {

std::optional<std::pair<std::unique_ptr<LazyRows>, RasterDataset>> LazyRows::of(lazy::LazyRaster& raster,
                                                                                Reopen reopen) {
  geotiff::TiffRaster* tiff = raster.tiff();
  if (!tiff) return std::nullopt;
  Result<uint64_t> block = tiff->chunk_rows(0);
  std::optional<RasterDataset> header = raster.north_up_header();
  if (!block.ok() || !header) return std::nullopt;
  const kxraster::Raster& r = header->raster;
  std::unique_ptr<LazyRows> rows(new LazyRows(raster));
  rows->cols_ = r.cols;
  rows->reopen_ = std::move(reopen);
  rows->block_rows_ = static_cast<size_t>(std::clamp<uint64_t>(block.value(), 1, std::max<uint64_t>(r.rows, 1)));
  return std::make_pair(std::move(rows), std::move(*header));
}

Result<void> LazyRows::read_rows(size_t band, size_t row0, size_t count, kxraster::RasterData& out) {
  const uint64_t bands[] = {band + 1};
  const cog::Window window{0, row0, cols_, count};
  // The window lies inside the level and the band exists: the chunks check
  // both against the header before they read.
  auto read = [&](lazy::LazyRaster& r) -> Result<void> {
    geotiff::TiffRaster* tiff = r.tiff();
    if (!tiff) return kxbase::Err(Error::invalid_data("the input is no longer a TIFF read in place"));
    return tiff->read_into(0, window, bands, out);
  };
  std::unique_ptr<lazy::LazyRaster> own;
  if (reopen_) {
    {
      std::lock_guard<std::mutex> lock(spare_mu_);
      if (!spare_.empty()) {
        own = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!own) {
      // A reader that cannot be opened again leaves the read to the shared one.
      Result<std::optional<lazy::LazyRaster>> more = reopen_();
      if (more.ok() && more.value()) own = std::make_unique<lazy::LazyRaster>(std::move(*more.value()));
    }
  }
  if (own) {
    Result<void> r = read(*own);
    {
      std::lock_guard<std::mutex> lock(spare_mu_);
      spare_.push_back(std::move(own));
    }
    return r;
  }
  std::lock_guard<std::mutex> lock(mu_);
  return read(raster_);
}

Result<RasterDataset> LazyRows::read_all() {
  std::lock_guard<std::mutex> lock(mu_);
  return raster_.read();
}

}  // namespace gorvex::ops::calc

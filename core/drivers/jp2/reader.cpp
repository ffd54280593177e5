#include "core/drivers/common/dataset_files.h"
#include "core/drivers/jp2/codec.h"
#include "core/drivers/jp2/jp2.h"
#include "core/drivers/nodata.h"
#include "core/cog/cut.h"
#include <cmath>
#include "core/par.h"

namespace gorvex::drivers::jp2 {

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  Georef g = georeference(*bytes);
  auto decoded = codec::decode_samples(std::move(*bytes));
  if (!decoded.ok()) return kxbase::Err(Error::invalid_data(path + ": " + decoded.error().text()));
  codec::Samples& img = *decoded;
  kxraster::RasterData data = std::move(img.data);
  const size_t bands = img.bands;
  // A positive pixel height puts row 0 at the south edge; rows are reversed
  // so that row 0 is north. Without georeferencing the file order stays.
  common::make_north_up(data, img.width, img.height, bands, g.gt);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(img.width, img.height, bands, std::move(data), g.gt,
                                                                   std::nullopt, std::move(g.crs)));
  raster.grid_stated = g.has_transform;
  return RasterDataset{std::move(raster), false, formats::RasterDriver::JP2};
}

namespace {

// The decoder gives whole images only: the first read decodes the image and
// keeps it, later windows are cut from it.
class DecodedOnRead final : public lazy::WindowSource {
 public:
  explicit DecodedOnRead(std::string path) : path_(std::move(path)) {}
  std::vector<std::pair<uint64_t, uint64_t>> overviews() const override { return {}; }
  Result<kxraster::RasterData> read(size_t level, const cog::Window& w, std::span<const uint64_t> bands) override {
    if (level != 0) return kxbase::Err(Error::invalid_argument(path_ + ": no overview " + std::to_string(level - 1)));
    if (!held_) {
      KX_ASSIGN_OR_RETURN(RasterDataset ds, jp2::read(path_));
      held_ = std::move(ds);
    }
    std::vector<uint64_t> all;
    if (bands.empty()) {
      for (uint64_t b = 1; b <= held_->raster.bands; ++b) all.push_back(b);
      bands = all;
    }
    return cog::cut(held_->raster, w, bands);
  }

 private:
  std::string path_;
  std::optional<RasterDataset> held_;
};

}  // namespace

Result<lazy::LazyRaster> open_lazy(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  Georef g = georeference(*bytes);
  auto shape = codec::read_shape(*bytes);
  if (!shape.ok()) return kxbase::Err(Error::invalid_data(path + ": " + shape.error().text()));
  if (!(g.gt[2] == 0.0) || !(g.gt[4] == 0.0)) return kxbase::Err(Error::unsupported("rotated geotransforms are not supported"));
  // The georeferencing read() gives: a south-up grid is turned north-up.
  kxraster::RasterData none = kxraster::RasterData::new_filled(shape->type, 0, 0);
  common::make_north_up(none, shape->width, shape->height, shape->bands, g.gt);
  RasterDataset header{kxraster::Raster{}, false, formats::RasterDriver::JP2};
  kxraster::Raster& h = header.raster;
  h.crs = std::move(g.crs);
  h.cols = shape->width;
  h.rows = shape->height;
  h.bands = shape->bands;
  h.x_min = g.gt[0];
  h.y_min = g.gt[5] > 0 ? g.gt[3] : g.gt[3] + double(shape->height) * g.gt[5];
  h.cell_size_x = g.gt[1];
  h.cell_size_y = std::fabs(g.gt[5]);
  h.grid_stated = g.has_transform;
  h.nodata = -9999.0;
  h.data_type = shape->type;
  h.data = std::move(none);
  nodata::apply_pam(path, header);
  return lazy::LazyRaster::from_window_source(std::move(header), std::make_unique<DecodedOnRead>(path));
}

}  // namespace gorvex::drivers::jp2

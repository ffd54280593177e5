#include "core/drivers/common/dataset_files.h"
#include "core/drivers/jp2/codec.h"
#include "core/drivers/jp2/jp2.h"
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
  return RasterDataset{std::move(raster), false, formats::RasterDriver::JP2};
}

}  // namespace gorvex::drivers::jp2

#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/world_file.h"
#include "core/drivers/png/png.h"
#include "raster_lib/image/codecs.h"
#include "core/par.h"
#include "core/sample_buffer.h"

namespace gorvex::drivers::png {

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  // The samples land straight in the raster's planes, in the stored type.
  kxraster::RasterData data;
  auto decoded = kxraster::image::decode_png_planes(*bytes, [&](const kxraster::image::RawPng& h) -> void* {
    const size_t n = size_t(h.width) * h.height * size_t(h.channels);
    data = zeroed_samples(h.bit_depth == 16 ? kxraster::DataType::U16 : kxraster::DataType::U8, n);
    return data.visit([](auto& v) -> void* { return v.data(); });
  });
  if (!decoded.ok()) return kxbase::Err(Error::invalid_data(path + ": " + decoded.error()));
  const kxraster::image::RawPng& img = *decoded;
  std::optional<double> nodata;
  if (img.colour_type == 0 && img.trns_gray) nodata = *img.trns_gray;
  common::GeoTransform gt = common::read_world_file(path).value_or(common::GeoTransform{0, 1, 0, 0, 0, 1});
  // A positive cell height (E) puts row 0 at the south edge; rows are
  // reversed so that row 0 is north, as every raster here is.
  common::make_north_up(data, img.width, img.height, size_t(img.channels), gt);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(img.width, img.height, size_t(img.channels),
                                                                   std::move(data), gt, nodata, kxraster::CrsInfo{}));
  RasterDataset out{std::move(raster), nodata.has_value(), formats::RasterDriver::PNG};
  // Grey-alpha and RGBA images: the last channel is the alpha band.
  if (img.colour_type == 4 || img.colour_type == 6) {
    out.band_attributes.resize(size_t(img.channels));
    out.band_attributes.back().alpha = true;
  }
  return out;
}

}  // namespace gorvex::drivers::png

#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/world_file.h"
#include "core/drivers/png/png.h"
#include "raster_lib/image/codecs.h"
#include "core/par.h"
#include "core/sample_buffer.h"

namespace gorvex::drivers::png {

namespace {

// The nodata a tRNS chunk states, as the reference readers take it: the
// transparent grey value; the transparent colour of an RGB image when its
// three samples are one value (different ones would need a nodata per band,
// which a raster here does not have); the palette index of a palette whose
// only fully transparent entry it is (partly transparent entries are
// colours, not nodata).
std::optional<double> transparent_value(const kxraster::image::RawPng& img) {
  if (img.colour_type == 0 && img.trns_gray) return *img.trns_gray;
  if (img.colour_type == 2 && img.trns_rgb) {
    const auto& c = *img.trns_rgb;
    if (c[0] == c[1] && c[1] == c[2]) return c[0];
    return std::nullopt;
  }
  if (img.colour_type == 3 && img.has_trns) {
    std::optional<double> index;
    for (size_t i = 0; i < img.trns.size(); ++i) {
      if (img.trns[i] != 0) continue;
      if (index) return std::nullopt;
      index = double(i);
    }
    return index;
  }
  return std::nullopt;
}

}  // namespace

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
  const std::optional<double> nodata = transparent_value(img);
  const std::optional<common::GeoTransform> world = common::read_world_file(path);
  common::GeoTransform gt = world.value_or(common::GeoTransform{0, 1, 0, 0, 0, 1});
  // A positive cell height (E) puts row 0 at the south edge; rows are
  // reversed so that row 0 is north, as every raster here is.
  common::make_north_up(data, img.width, img.height, size_t(img.channels), gt);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(img.width, img.height, size_t(img.channels),
                                                                   std::move(data), gt, nodata, kxraster::CrsInfo{}));
  // A world file places the grid, even on unit cells at the origin.
  raster.grid_stated = world.has_value();
  RasterDataset out{std::move(raster), nodata.has_value(), formats::RasterDriver::PNG};
  // Grey-alpha and RGBA images: the last channel is the alpha band.
  if (img.colour_type == 4 || img.colour_type == 6) {
    out.band_attributes.resize(size_t(img.channels));
    out.band_attributes.back().alpha = true;
  }
  return out;
}

}  // namespace gorvex::drivers::png

#include "core/drivers/common/dataset_files.h"
#include "core/drivers/jp2/codec.h"
#include "core/drivers/jp2/jp2.h"
#include "core/par.h"

namespace gorvex::drivers::jp2 {
namespace {

using kxraster::DataType;

template <class T>
kxraster::RasterData narrow(const codec::Image& img) {
  std::vector<T> out;
  out.reserve(img.width * img.height * img.components.size());
  for (const codec::Component& c : img.components)
    for (int32_t v : c.samples) out.push_back(static_cast<T>(v));  // keeps the low bits; decoded values fit
  return kxraster::RasterData(std::move(out));
}

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  Georef g = georeference(*bytes);
  auto decoded = codec::decode(std::move(*bytes));
  if (!decoded.ok()) return kxbase::Err(Error::invalid_data(path + ": " + decoded.error().text()));
  const codec::Image& img = *decoded;
  uint32_t precision = 0;
  for (const auto& c : img.components) precision = std::max(precision, c.precision);
  const bool is_signed = !img.components.empty() && img.components[0].is_signed;
  kxraster::RasterData data =
      precision <= 8    ? (is_signed ? narrow<int8_t>(img) : narrow<uint8_t>(img))
      : precision <= 16 ? (is_signed ? narrow<int16_t>(img) : narrow<uint16_t>(img))
                        : (is_signed ? narrow<int32_t>(img) : narrow<uint32_t>(img));
  const size_t cells = std::max<size_t>(img.width * img.height, 1);
  const size_t bands = data.len() / cells;
  // A positive pixel height puts row 0 at the south edge; rows are reversed
  // so that row 0 is north. Without georeferencing the file order stays.
  common::make_north_up(data, img.width, img.height, bands, g.gt);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(img.width, img.height, bands, std::move(data), g.gt,
                                                                   std::nullopt, std::move(g.crs)));
  return RasterDataset{std::move(raster), false, formats::RasterDriver::JP2};
}

}  // namespace gorvex::drivers::jp2

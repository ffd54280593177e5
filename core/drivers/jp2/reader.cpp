#include "core/drivers/common/dataset_files.h"
#include "core/drivers/jp2/codec.h"
#include "core/drivers/jp2/jp2.h"
#include "base/thread_pool.h"
#include "core/par.h"

namespace gorvex::drivers::jp2 {
namespace {

using kxraster::DataType;

// Components into band-sequential samples, in slices on the pool.
template <class T>
kxraster::RasterData narrow(const codec::Image& img) {
  const size_t n = img.width * img.height;
  std::vector<T> out(n * img.components.size());
  constexpr size_t kSlice = size_t(1) << 18;
  const size_t per_band = (n + kSlice - 1) / kSlice;
  kxbase::global_pool().parallel_for(per_band * img.components.size(), [&](size_t job) {
    const size_t b = job / per_band, first = (job % per_band) * kSlice, last = std::min(n, first + kSlice);
    const int32_t* s = img.components[b].samples.data();
    T* d = out.data() + b * n;
    for (size_t i = first; i < last; ++i) d[i] = static_cast<T>(s[i]);  // keeps the low bits; decoded values fit
  });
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

#include "base/thread_pool.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/world_file.h"
#include "core/drivers/png/png.h"
#include "raster_lib/image/codecs.h"
#include "core/par.h"

namespace gorvex::drivers::png {
namespace {

// One stored sample of a row: packed samples most significant bits first,
// 16-bit samples big-endian.
inline unsigned sample(const uint8_t* row, size_t i, int bits) {
  switch (bits) {
    case 16: return unsigned(row[2 * i]) << 8 | row[2 * i + 1];
    case 8: return row[i];
    default: {
      const size_t bit = i * size_t(bits);
      const unsigned shift = 8 - unsigned(bits) - unsigned(bit % 8);
      return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
  }
}

// Pixel-interleaved rows into band-sequential planes, rows spread over the pool.
template <class T>
std::vector<T> planes(const kxraster::image::RawPng& img) {
  const size_t w = img.width, h = img.height, bands = size_t(img.channels), stride = img.row_bytes();
  std::vector<T> out(w * h * bands);
  kxbase::global_pool().parallel_for(h, [&](size_t r) {
    const uint8_t* row = img.data.data() + r * stride;
    for (size_t b = 0; b < bands; ++b) {
      T* d = out.data() + (b * h + r) * w;
      // Whole bytes and big-endian pairs are the common depths: no per-sample switch.
      if (img.bit_depth == 8) {
        for (size_t c = 0; c < w; ++c) d[c] = T(row[c * bands + b]);
      } else if (img.bit_depth == 16) {
        for (size_t c = 0; c < w; ++c) {
          const uint8_t* p = row + 2 * (c * bands + b);
          d[c] = T(unsigned(p[0]) << 8 | p[1]);
        }
      } else {
        for (size_t c = 0; c < w; ++c) d[c] = T(sample(row, c * bands + b, img.bit_depth));
      }
    }
  });
  return out;
}

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  auto decoded = kxraster::image::decode_png_raw(*bytes);
  if (!decoded.ok()) return kxbase::Err(Error::invalid_data(path + ": " + decoded.error()));
  const kxraster::image::RawPng& img = *decoded;
  kxraster::RasterData data = img.bit_depth == 16 ? kxraster::RasterData(planes<uint16_t>(img))
                                                  : kxraster::RasterData(planes<uint8_t>(img));
  std::optional<double> nodata;
  if (img.colour_type == 0 && img.trns_gray) nodata = *img.trns_gray;
  common::GeoTransform gt = common::read_world_file(path).value_or(common::GeoTransform{0, 1, 0, 0, 0, 1});
  // A positive cell height (E) puts row 0 at the south edge; rows are
  // reversed so that row 0 is north, as every raster here is.
  common::make_north_up(data, img.width, img.height, size_t(img.channels), gt);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, common::make_raster(img.width, img.height, size_t(img.channels),
                                                                   std::move(data), gt, nodata, kxraster::CrsInfo{}));
  return RasterDataset{std::move(raster), nodata.has_value(), formats::RasterDriver::PNG};
}

}  // namespace gorvex::drivers::png

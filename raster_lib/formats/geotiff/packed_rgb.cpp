#include "raster_lib/formats/geotiff/packed_rgb.h"

#include <cmath>

#include "base/text.h"

namespace kxraster::formats::geotiff {

bool raster_is_packed_rgb(const Raster& raster) {
  if (raster.bands != 1 || raster.data_type != DataType::U32) return false;
  for (const auto& [key, value] : raster.metadata)
    if (kxbase::ascii_iequals(key, "color_interpretation")) return kxbase::ascii_iequals(value, "packed_rgb");
  return false;
}

std::vector<uint8_t> raster_to_chunky_u8_from_packed_rgb(const Raster& raster) {
  const size_t n = raster.cols * raster.rows;
  std::vector<uint8_t> out(3 * n);
  const auto* stored = raster.data.get_if<uint32_t>();
  for (size_t p = 0; p < n; ++p) {
    uint32_t v;
    if (stored) {
      v = (*stored)[p];
    } else {
      const double d = std::trunc(raster.data.get_f64(p));
      v = std::isnan(d) || d <= 0 ? 0 : d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
    }
    out[3 * p] = static_cast<uint8_t>(v);
    out[3 * p + 1] = static_cast<uint8_t>(v >> 8);
    out[3 * p + 2] = static_cast<uint8_t>(v >> 16);
  }
  return out;
}

}  // namespace kxraster::formats::geotiff

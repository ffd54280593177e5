#include "core/geotiff/cmyk.h"

#include "core/geotiff/windowed_reader.h"

namespace gorvex::geotiff {

Result<bool> is_cmyk(const TiffDecoder& d) {
  auto value = [&](uint16_t tag) -> Result<std::optional<uint64_t>> {
    auto v = d.tag_u64(tag);
    if (!v.ok()) return kxbase::Err(tiff_err(v.error()));
    return v.value();
  };
  KX_ASSIGN_OR_RETURN(std::optional<uint64_t> photometric, value(262));
  if (photometric != 5u) return false;
  KX_ASSIGN_OR_RETURN(std::optional<uint64_t> inks, value(332));
  KX_ASSIGN_OR_RETURN(std::optional<uint64_t> format, value(339));
  return d.samples_per_pixel() == 4 && d.bits_per_sample() == 8 && inks.value_or(1) == 1 && format.value_or(1) == 1;
}

void cmyk_to_rgba(kxraster::RasterData& samples, size_t plane) {
  auto* v = samples.get_if<uint8_t>();
  if (!v || v->size() < 4 * plane) return;
  uint8_t* c = v->data();
  uint8_t* m = c + plane;
  uint8_t* y = m + plane;
  uint8_t* k = y + plane;
  for (size_t i = 0; i < plane; ++i) {
    const unsigned white = 255u - k[i];
    c[i] = static_cast<uint8_t>((255u - c[i]) * white / 255u);
    m[i] = static_cast<uint8_t>((255u - m[i]) * white / 255u);
    y[i] = static_cast<uint8_t>((255u - y[i]) * white / 255u);
    k[i] = 255;
  }
}

}  // namespace gorvex::geotiff

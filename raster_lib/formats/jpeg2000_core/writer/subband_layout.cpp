#include "raster_lib/formats/jpeg2000_core/writer/subband_layout.h"

namespace kxraster::formats::jpeg2000_core {

std::vector<SubbandRect> standard_subbands(uint32_t width, uint32_t height, uint8_t levels) {
  std::vector<SubbandRect> out;
  out.reserve(3 * size_t{levels} + 1);
  out.push_back({0, 0, ceil_shift(width, levels), ceil_shift(height, levels), 0, 0});
  for (uint32_t n = levels; n >= 1; --n) {
    const uint32_t w = ceil_shift(width, n), h = ceil_shift(height, n);
    const uint32_t wp = ceil_shift(width, n - 1), hp = ceil_shift(height, n - 1);
    const uint8_t r = static_cast<uint8_t>(levels - n + 1);
    out.push_back({w, 0, wp - w, h, 1, r});
    out.push_back({0, h, w, hp - h, 2, r});
    out.push_back({w, h, wp - w, hp - h, 3, r});
  }
  return out;
}

}  // namespace kxraster::formats::jpeg2000_core

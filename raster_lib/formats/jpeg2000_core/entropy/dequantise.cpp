#include "raster_lib/formats/jpeg2000_core/entropy/dequantise.h"

namespace kxraster::formats::jpeg2000_core::entropy {

std::vector<double> dequantise(std::span<const int32_t> values, std::span<const double> steps) {
  const double step = steps.empty() ? 1.0 : steps[0];
  std::vector<double> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const int64_t v = values[i];  // |INT32_MIN| needs 64 bits
    if (v == 0) continue;
    const double m = (double(v < 0 ? -v : v) + 0.5) * step;
    out[i] = v < 0 ? -m : m;
  }
  return out;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy

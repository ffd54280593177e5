#include "raster_lib/formats/xyz/axis_index.h"

#include <cmath>

namespace kxraster::formats::xyz {

std::optional<int64_t> axis_key(double v) {
  const double k = std::round(v * 1e9);
  // 2^63 is exact as a double; every finite value below it converts.
  if (!std::isfinite(k) || k < -9223372036854775808.0 || k >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(k);
}

AxisIndex column_index_map(const AxisKeys& x_keys) {
  AxisIndex out;
  out.reserve(x_keys.size());
  size_t i = 0;
  for (const auto& entry : x_keys) out.emplace(entry.first, i++);
  return out;
}

AxisIndex row_index_map(const AxisKeys& y_keys) {
  AxisIndex out;
  out.reserve(y_keys.size());
  size_t i = 0;
  for (auto it = y_keys.rbegin(); it != y_keys.rend(); ++it) out.emplace(it->first, i++);
  return out;
}

}  // namespace kxraster::formats::xyz

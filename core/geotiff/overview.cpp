#include "core/geotiff/overview.h"

#include <cmath>
#include <span>
#include <type_traits>

#include "core/par.h"

namespace gorvex::gtiff_write {

template <class T>
T round_into(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    return kxraster::sample_from_f64<T>(std::isnan(v) ? v : std::round(v));
  }
}

namespace {

template <class T>
void reduce(const std::vector<T>& src, size_t w, size_t h, size_t bands, std::optional<double> nodata,
            bool nearest, std::vector<T>& dst) {
  const size_t W = w - w / 2, H = h - h / 2;
  par::chunks_mut(std::span<T>(dst), W, [&](size_t item, std::span<T> row) {
    const size_t band = item / H, r = item % H;
    const T* s = src.data() + band * w * h;
    const size_t y0 = 2 * r, y1 = 2 * r + 1;
    // Blocks wholly inside the level without nodata: the same sum in the
    // same order as the general case below, without its per-sample tests.
    const bool full_rows = y1 < h && !nodata && !nearest;
    const size_t inner = full_rows ? w / 2 : 0;
    for (size_t c = 0; c < inner; ++c) {
      const T* a = s + y0 * w + 2 * c;
      const T* b = s + y1 * w + 2 * c;
      const double v00 = static_cast<double>(a[0]), v10 = static_cast<double>(a[1]);
      const double v01 = static_cast<double>(b[0]), v11 = static_cast<double>(b[1]);
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v00) || std::isnan(v10) || std::isnan(v01) || std::isnan(v11)) {
          double sum = 0;
          int n = 0;
          for (double v : {v00, v10, v01, v11})
            if (!std::isnan(v)) sum += v, ++n;
          row[c] = round_into<T>(n > 0 ? sum / n : 0.0);
          continue;
        }
      }
      row[c] = round_into<T>((((0.0 + v00) + v10) + v01 + v11) / 4);
    }
    for (size_t c = inner; c < W; ++c) {
      const size_t x0 = 2 * c, x1 = 2 * c + 1;
      if (nearest) {
        row[c] = round_into<T>(static_cast<double>(s[y0 * w + x0]));
        continue;
      }
      double sum = 0;
      int n = 0;
      auto take = [&](size_t x, size_t y) {
        if (x >= w || y >= h) return;
        const double v = static_cast<double>(s[y * w + x]);
        if (std::isnan(v)) return;
        if (nodata && v == *nodata) return;
        sum += v;
        ++n;
      };
      take(x0, y0);
      take(x1, y0);
      take(x0, y1);
      take(x1, y1);
      const double v = n > 0 ? sum / n : nodata.value_or(0.0);
      row[c] = round_into<T>(v);
    }
  });
}

}  // namespace

void downsample(const kxraster::RasterData& source, size_t w, size_t h, size_t bands,
                std::optional<double> nodata, bool nearest, kxraster::RasterData& out) {
  source.visit([&](const auto& src) {
    using T = typename std::decay_t<decltype(src)>::value_type;
    auto* dst = out.get_if<T>();
    if (dst) reduce<T>(src, w, h, bands, nodata, nearest, *dst);
  });
}

template uint8_t round_into<uint8_t>(double);
template int8_t round_into<int8_t>(double);
template uint16_t round_into<uint16_t>(double);
template int16_t round_into<int16_t>(double);
template uint32_t round_into<uint32_t>(double);
template int32_t round_into<int32_t>(double);
template uint64_t round_into<uint64_t>(double);
template int64_t round_into<int64_t>(double);
template float round_into<float>(double);
template double round_into<double>(double);

}  // namespace gorvex::gtiff_write

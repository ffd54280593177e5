#include "core/geotiff/overview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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

// A mean of valid 8- or 16-bit unsigned samples that lands on the nodata
// value would read back as no data: it moves to the next value up (down at
// the top of the type), as the reference reader's average overviews have it.
// Other types keep such a mean as it is: the reference leaves signed means
// on nodata, and builds the float levels below the first differently.
template <class T>
T off_nodata(T v, std::optional<double> nodata) {
  if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
    if (nodata && static_cast<double>(v) == *nodata)
      return v < std::numeric_limits<T>::max() ? static_cast<T>(v + 1) : static_cast<T>(v - 1);
  }
  return v;
}

// Sides that halve exactly (or stay 1) keep 2 x 2 blocks; an odd side
// spreads its cells over the windows below.
bool halves(size_t n) { return n % 2 == 0 || n == 1; }

// The cells of a window with their shares as doubles: the window
// [x * r, (x + 1) * r) with r = n / m computed in doubles, each cell's share
// the part of it the window covers. Means are summed in this arithmetic and
// order (each row's sum, then the rows), as other tools sum them, so that
// halves round as theirs do (an exact sum rounds some 169.5 up where theirs
// is a hair below it).
struct Shares {
  size_t first = 0;
  uint32_t count = 0;
  double share[4] = {};
};
Shares shares_of(size_t x, size_t n, size_t m) {
  const Window w = window_of(x, n, m);
  const double r = static_cast<double>(n) / static_cast<double>(m);
  const double lo = static_cast<double>(x) * r, hi = static_cast<double>(x + 1) * r;
  Shares out{w.first, w.count, {}};
  for (uint32_t i = 0; i < w.count; ++i) {
    const double c = static_cast<double>(w.first + i);
    out.share[i] = std::min(hi, c + 1) - std::max(lo, c);
  }
  return out;
}

// Row y of band b of a level of width w: found in the view that holds it;
// none when no view does.
template <class T>
const T* view_row(std::span<const RowsView> views, size_t w, size_t b, size_t y) {
  for (const RowsView& v : views)
    if (y >= v.first && y < v.first + v.count) {
      const auto& src = *v.data->get_if<T>();
      return src.data() + (b * v.count + (y - v.first)) * w;
    }
  return nullptr;
}

// Rows [r0, r0 + n) of the level below a w x h level whose rows are held
// by `views`, where a side is odd: every cell is the area-weighted mean of
// the cells its window covers (or the cell nearest its centre's source).
template <class T>
void reduce_windows(std::span<const RowsView> views, size_t w, size_t h, size_t bands, const LevelNodata& level_nodata,
                    bool nearest, size_t r0, size_t n, std::vector<T>& dst) {
  const size_t W = next_side(w), H = next_side(h);
  auto row_at = [&](size_t b, size_t y) { return view_row<T>(views, w, b, y); };
  std::vector<Shares> columns(W);
  for (size_t c = 0; c < W; ++c) columns[c] = shares_of(c, w, W);
  par::chunks_mut(std::span<T>(dst.data(), W * n * bands), W, [&](size_t item, std::span<T> row) {
    const size_t band = item / n, r = r0 + item % n;
    const std::optional<double> nodata = level_nodata.of(band);
    if (nearest) {
      const T* s = row_at(band, nearest_of(r, h, H));
      for (size_t c = 0; c < W; ++c) row[c] = s[nearest_of(c, w, W)];
      return;
    }
    const Shares ys = shares_of(r, h, H);
    std::array<const T*, 4> rows{};
    for (uint32_t i = 0; i < ys.count; ++i) rows[i] = row_at(band, ys.first + i);
    for (size_t c = 0; c < W; ++c) {
      const Shares& xs = columns[c];
      // Each row's weighted sum first, then the rows by theirs.
      double sum = 0, weight = 0;
      for (uint32_t i = 0; i < ys.count; ++i) {
        double row_sum = 0, row_weight = 0;
        for (uint32_t k = 0; k < xs.count; ++k) {
          const double v = static_cast<double>(rows[i][xs.first + k]);
          if (std::isnan(v) || (nodata && v == *nodata)) continue;
          row_sum += v * xs.share[k];
          row_weight += xs.share[k];
        }
        sum += row_sum * ys.share[i];
        weight += row_weight * ys.share[i];
      }
      if (weight == 0) row[c] = round_into<T>(nodata.value_or(std::numeric_limits<double>::quiet_NaN()));
      else row[c] = off_nodata(round_into<T>(sum / weight), nodata);
    }
  });
}

// Rows [r0, r0 + n) of the level below a w x h level whose rows are held
// by `views`; each output row is one work item on the pool.
template <class T>
void reduce(std::span<const RowsView> views, size_t w, size_t h, size_t bands, const LevelNodata& level_nodata,
            bool nearest, size_t r0, size_t n, std::vector<T>& dst) {
  if (!halves(w) || !halves(h)) return reduce_windows(views, w, h, bands, level_nodata, nearest, r0, n, dst);
  const size_t W = next_side(w);
  // Row y of band b: found in the view that holds it (2r and 2r + 1 lie in
  // one view whenever views start on even rows).
  auto row_at = [&](size_t b, size_t y) { return view_row<T>(views, w, b, y); };
  par::chunks_mut(std::span<T>(dst.data(), W * n * bands), W, [&](size_t item, std::span<T> row) {
    const size_t band = item / n, r = r0 + item % n;
    const std::optional<double> nodata = level_nodata.of(band);
    const size_t y0 = 2 * r, y1 = 2 * r + 1;
    const T* s0 = row_at(band, y0);
    const T* s1 = y1 < h ? row_at(band, y1) : nullptr;
    // Blocks wholly inside the level without nodata: the same sum in the
    // same order as the general case below, without its per-sample tests.
    const bool full_rows = y1 < h && !nodata && !nearest;
    const size_t inner = full_rows ? w / 2 : 0;
    size_t c0 = 0;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
      // The mean of four integers rounded half away from zero, in integers:
      // the same value the double sum below rounds to (its sums are exact).
      for (; c0 < inner; ++c0) {
        const int64_t sum = (int64_t{s0[2 * c0]} + s0[2 * c0 + 1]) + s1[2 * c0] + s1[2 * c0 + 1];
        row[c0] = static_cast<T>(sum >= 0 ? (sum + 2) >> 2 : -((-sum + 2) >> 2));
      }
    }
    for (size_t c = c0; c < inner; ++c) {
      const T* a = s0 + 2 * c;
      const T* b = s1 + 2 * c;
      const double v00 = static_cast<double>(a[0]), v10 = static_cast<double>(a[1]);
      const double v01 = static_cast<double>(b[0]), v11 = static_cast<double>(b[1]);
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v00) || std::isnan(v10) || std::isnan(v01) || std::isnan(v11)) {
          double sum = 0;
          int k = 0;
          for (double v : {v00, v10, v01, v11})
            if (!std::isnan(v)) sum += v, ++k;
          // Four NaNs stay NaN: the block holds no value to average.
          row[c] = round_into<T>(k > 0 ? sum / k : std::numeric_limits<double>::quiet_NaN());
          continue;
        }
      }
      row[c] = round_into<T>((((0.0 + v00) + v10) + v01 + v11) / 4);
    }
    for (size_t c = inner; c < W; ++c) {
      const size_t x0 = 2 * c, x1 = 2 * c + 1;
      if (nearest) {
        row[c] = round_into<T>(static_cast<double>(s0[x0]));
        continue;
      }
      double sum = 0;
      int k = 0;
      auto take = [&](const T* s, size_t x) {
        if (!s || x >= w) return;
        const double v = static_cast<double>(s[x]);
        if (std::isnan(v)) return;
        if (nodata && v == *nodata) return;
        sum += v;
        ++k;
      };
      take(s0, x0);
      take(s0, x1);
      take(s1, x0);
      take(s1, x1);
      // No valid sample: nodata, or NaN for a float block of NaNs without
      // one (integer blocks always hold a valid sample when there is no
      // nodata value).
      row[c] = k > 0 ? off_nodata(round_into<T>(sum / k), nodata)
                     : round_into<T>(nodata.value_or(std::numeric_limits<double>::quiet_NaN()));
    }
  });
}

}  // namespace

void downsample(const kxraster::RasterData& source, size_t w, size_t h, size_t bands,
                const LevelNodata& nodata, bool nearest, kxraster::RasterData& out) {
  const RowsView whole{&source, 0, h};
  downsample_rows(std::span<const RowsView>(&whole, 1), w, h, bands, nodata, nearest, 0, next_side(h), out);
}

void downsample_rows(std::span<const RowsView> views, size_t w, size_t h, size_t bands, const LevelNodata& nodata,
                     bool nearest, size_t r0, size_t n, kxraster::RasterData& out) {
  out.visit([&](auto& dst) {
    using T = typename std::decay_t<decltype(dst)>::value_type;
    for (const RowsView& v : views)
      if (!v.data->get_if<T>()) return;
    reduce<T>(views, w, h, bands, nodata, nearest, r0, n, dst);
  });
}

std::vector<uint8_t> downsample_mask(std::span<const uint8_t> mask, size_t planes, size_t w, size_t h, bool nearest) {
  const size_t W = next_side(w), H = next_side(h);
  std::vector<uint8_t> out(planes * W * H, 0);
  for (size_t p = 0; p < planes; ++p) {
    const uint8_t* m = mask.data() + p * w * h;
    uint8_t* o = out.data() + p * W * H;
    for (size_t r = 0; r < H; ++r) {
      const Window ys = window_of(r, h, H);
      for (size_t c = 0; c < W; ++c) {
        bool valid = false;
        if (nearest) {
          valid = m[nearest_of(r, h, H) * w + nearest_of(c, w, W)] != 0;
        } else {
          const Window xs = window_of(c, w, W);
          for (uint32_t i = 0; i < ys.count && !valid; ++i)
            for (uint32_t k = 0; k < xs.count && !valid; ++k) valid = m[(ys.first + i) * w + xs.first + k] != 0;
        }
        o[r * W + c] = valid ? 255 : 0;
      }
    }
  }
  return out;
}

void mask_reduction(const kxraster::RasterData& source, std::span<const uint8_t> mask, size_t planes, size_t w,
                    size_t h, size_t bands, const LevelNodata& level_nodata, kxraster::RasterData& out) {
  const size_t W = next_side(w), H = next_side(h);
  out.visit([&](auto& dst) {
    using T = typename std::decay_t<decltype(dst)>::value_type;
    const auto* src = source.get_if<T>();
    if (!src) return;
    par::chunks_mut(std::span<T>(dst.data(), W * H * bands), W, [&](size_t item, std::span<T> row) {
      const size_t band = item / H, r = item % H;
      const std::optional<double> nodata = level_nodata.of(band);
      const uint8_t* m = mask.data() + (planes == 1 ? 0 : band) * w * h;
      const T* s = src->data() + band * w * h;
      const Shares ys = shares_of(r, h, H);
      for (size_t c = 0; c < W; ++c) {
        const Shares xs = shares_of(c, w, W);
        double sum = 0, weight = 0;
        int masked = 0;
        for (uint32_t i = 0; i < ys.count; ++i) {
          double row_sum = 0, row_weight = 0;
          for (uint32_t k = 0; k < xs.count; ++k) {
            const size_t at = (ys.first + i) * w + xs.first + k;
            if (!m[at]) {
              ++masked;
              continue;
            }
            const double v = static_cast<double>(s[at]);
            if (std::isnan(v) || (nodata && v == *nodata)) continue;
            row_sum += v * xs.share[k];
            row_weight += xs.share[k];
          }
          sum += row_sum * ys.share[i];
          weight += row_weight * ys.share[i];
        }
        if (masked > 0 && weight > 0) row[c] = off_nodata(round_into<T>(sum / weight), nodata);
      }
    });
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

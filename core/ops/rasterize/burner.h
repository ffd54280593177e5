// The pixel writer of rasterization: one Burner per horizontal band of
// output rows, holding a view of those rows of every output band.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace gorvex::ops::rasterize {

// A burn value as a sample: floats rounded to the type, integers NaN -> 0,
// halves away from zero, saturated to the type's range.
template <class T>
T to_sample(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    // The top is one past the type's maximum (2^(bits-1) signed, 2^bits
    // unsigned), exact as a double; values at or past it saturate before the
    // cast, which could not hold them.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double top = std::is_signed_v<T> ? -static_cast<double>(std::numeric_limits<T>::min())
                                               : 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2) + 1);
    if (r <= lo) return std::numeric_limits<T>::min();
    if (r >= top) return std::numeric_limits<T>::max();
    return static_cast<T>(r);
  }
}

// Pixel key: row in the upper 32 bits, column in the lower.
inline int64_t pixel_key(int32_t row, int32_t col) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) |
                              static_cast<uint32_t>(col));
}

template <class T>
struct Burner {
  std::vector<std::span<T>> bands;  // rows row_offset .. row_offset + rows - 1 of each band
  std::span<const double> values;   // burn values of the current shape
  int64_t row_offset = 0;
  int64_t rows = 0;
  int64_t width = 0;
  std::unordered_set<int64_t>* seen = nullptr;  // add mode: pixels of this shape burned already
  bool add = false;
  bool record = false;

  // The burn values as samples, for burns that replace: converted once per
  // shape by set_values (a line burns tens of thousands of pixels); values
  // assigned directly are converted at each burn.
  std::vector<T> samples;
  const double* samples_of = nullptr;

  bool holds(int64_t row) const { return row >= row_offset && row < row_offset + rows; }

  void set_values(std::span<const double> v) {
    values = v;
    samples.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i) samples[i] = to_sample<T>(v[i]);
    samples_of = v.data();
  }

  // Inlined into the tracers: a call per pixel spilled their walk's
  // registers at every pixel.
  [[gnu::always_inline]] void burn(int32_t row, int32_t col) {
    if (!holds(row)) return;
    const size_t n = std::min(bands.size(), values.size());
    const size_t at = static_cast<size_t>((row - row_offset) * width + col);
    if (!add && samples_of == values.data() && samples.size() == values.size()) {
      for (size_t i = 0; i < n; ++i) bands[i][at] = samples[i];
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      T& s = bands[i][at];
      s = add ? to_sample<T>(static_cast<double>(s) + values[i]) : to_sample<T>(values[i]);
    }
  }

  // Burns a traced pixel once per shape in add mode (skipping pixels seen,
  // recording when asked); every time otherwise.
  [[gnu::always_inline]] void burn_traced(int32_t row, int32_t col) {
    if (seen) {
      const int64_t key = pixel_key(row, col);
      if (!seen->empty() && seen->count(key)) return;
      if (record) seen->insert(key);
    }
    burn(row, col);
  }

  void scanline(int32_t row, int32_t first, int32_t last) {
    if (first > last) return;
    const int64_t xs = std::max<int64_t>(first, 0);
    const int64_t xe = std::min<int64_t>(last, width - 1);
    if (xs > xe) return;
    if (!add) {
      if (!holds(row)) return;
      const size_t n = std::min(bands.size(), values.size());
      const size_t base = static_cast<size_t>((row - row_offset) * width);
      for (size_t i = 0; i < n; ++i) {
        const T v = to_sample<T>(values[i]);
        T* p = bands[i].data() + base;
        if constexpr (sizeof(T) == 1) {
          std::memset(p + xs, static_cast<unsigned char>(v), static_cast<size_t>(xe - xs + 1));
        } else {
          std::fill(p + xs, p + xe + 1, v);
        }
      }
      return;
    }
    for (int64_t x = xs; x <= xe; ++x) {
      if (seen && !seen->empty() && seen->count(pixel_key(row, static_cast<int32_t>(x)))) continue;
      burn(row, static_cast<int32_t>(x));
    }
  }
};

}  // namespace gorvex::ops::rasterize

#include "raster_lib/formats/jpeg2000_core/writer/colour_transform.h"

#include <algorithm>

#include "base/thread_pool.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

// Big planes are cut into chunks for the worker pool; the transforms are
// per sample, so the split changes nothing in the result.
constexpr size_t kChunk = size_t{1} << 16;

template <class F>
void for_chunks(size_t n, F f) {
  if (n <= kChunk) {
    f(size_t{0}, n);
    return;
  }
  kxbase::global_pool().parallel_for((n + kChunk - 1) / kChunk,
                                     [&](size_t i) { f(i * kChunk, std::min(n, (i + 1) * kChunk)); });
}

}  // namespace

void forward_rct(std::span<int32_t> c0, std::span<int32_t> c1, std::span<int32_t> c2) {
  const size_t n = std::min({c0.size(), c1.size(), c2.size()});
  int32_t* r = c0.data();
  int32_t* g = c1.data();
  int32_t* b = c2.data();
  // 64-bit sums: the inputs may span the whole 32-bit range. The right shift
  // of a signed value floors, as the transform asks.
  for_chunks(n, [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const int64_t R = r[i], G = g[i], B = b[i];
      r[i] = static_cast<int32_t>((R + 2 * G + B) >> 2);
      g[i] = static_cast<int32_t>(B - G);
      b[i] = static_cast<int32_t>(R - G);
    }
  });
}

void forward_ict(std::span<double> c0, std::span<double> c1, std::span<double> c2) {
  const size_t n = std::min({c0.size(), c1.size(), c2.size()});
  double* r = c0.data();
  double* g = c1.data();
  double* b = c2.data();
  for_chunks(n, [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const double R = r[i], G = g[i], B = b[i];
      r[i] = 0.299 * R + 0.587 * G + 0.114 * B;
      g[i] = -0.16875 * R - 0.33126 * G + 0.5 * B;
      b[i] = 0.5 * R - 0.41869 * G - 0.08131 * B;
    }
  });
}

}  // namespace kxraster::formats::jpeg2000_core

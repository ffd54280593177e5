// place: copies one decoded chunk into a band-sequential output window.
//
// The chunk is read as ch rows of `stride` pixels of spp samples (stride =
// samples / (ch x spp)), clipped against the window, and every (sample,
// band) pair scatters one sample of each pixel into its band. Positions at or
// past the end of a short chunk buffer are skipped, leaving the output as it
// was. Samples are copied without conversion.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "core/cog/window.h"

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

namespace gorvex::cog {

struct ChunkPlacement {
  uint64_t x0 = 0;  // chunk's top-left pixel in image pixels
  uint64_t y0 = 0;
  uint64_t cw = 0;  // data width and height
  uint64_t ch = 0;
  uint64_t spp = 1;  // samples per pixel in the chunk
};

// (sample index within a chunk pixel, output band index)
using BandPair = std::pair<size_t, size_t>;

namespace detail {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) inline __m128i pick_bytes(__m128i a, __m128i b, __m128i c, __m128i ma, __m128i mb,
                                                            __m128i mc) {
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, ma), _mm_shuffle_epi8(b, mb)), _mm_shuffle_epi8(c, mc));
}

// Splits n pixels of three 8-bit samples into three rows, 16 pixels at a
// time with byte shuffles; returns how many pixels it did.
__attribute__((target("ssse3"))) inline size_t split3_u8_ssse3(const uint8_t* from, uint8_t* d0, uint8_t* d1,
                                                                uint8_t* d2, size_t n) {
  // For each output row, where its bytes sit in the three 16-byte loads.
  const __m128i a0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
  const __m128i c0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
  const __m128i a1 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i c1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const __m128i a2 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
  const __m128i c2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * k + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * k + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + k), pick_bytes(a, b, c, a0, b0, c0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + k), pick_bytes(a, b, c, a1, b1, c1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d2 + k), pick_bytes(a, b, c, a2, b2, c2));
  }
  return k;
}

inline bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

// Copies `whole` pixels of S samples into S band rows. Sample by sample
// straight into rows far apart in memory is slow, so the rows are split in
// blocks on the stack first and copied out whole.
template <class T, size_t S>
void split_pixels(const T* from, T* const* to, uint64_t whole) {
  uint64_t k = 0;
#if defined(__x86_64__) || defined(__i386__)
  if constexpr (sizeof(T) == 1 && S == 3) {
    if (has_ssse3())
      k = split3_u8_ssse3(reinterpret_cast<const uint8_t*>(from), reinterpret_cast<uint8_t*>(to[0]),
                          reinterpret_cast<uint8_t*>(to[1]), reinterpret_cast<uint8_t*>(to[2]), whole);
  }
#endif
  constexpr uint64_t kBlock = 256;
  T block[S][kBlock];
  while (k < whole) {
    const uint64_t m = std::min(kBlock, whole - k);
    for (uint64_t i = 0; i < m; ++i)
      for (size_t j = 0; j < S; ++j) block[j][i] = from[(k + i) * S + j];
    for (size_t j = 0; j < S; ++j) std::memcpy(to[j] + k, block[j], static_cast<size_t>(m) * sizeof(T));
    k += m;
  }
}

template <class T, size_t S>
void place_pixels(std::span<T> out, std::span<const T> chunk, const ChunkPlacement& c, const Window& w,
                  std::span<const BandPair> bands, uint64_t stride, uint64_t row0, uint64_t row1, uint64_t col0,
                  uint64_t col1) {
  const uint64_t n = chunk.size();
  const uint64_t plane = w.width * w.height;
  for (uint64_t r = row0; r < row1; ++r) {
    const uint64_t base = ((r - c.y0) * stride + (col0 - c.x0)) * S;
    if (base >= n) continue;
    const uint64_t dst = (r - w.y) * w.width + (col0 - w.x);
    // Whole pixels the buffer holds; a pixel cut by its end is copied
    // sample by sample.
    const uint64_t whole = std::min(col1 - col0, (n - base) / S);
    const T* from = chunk.data() + base;
    T* to[S];
    for (size_t j = 0; j < S; ++j) to[j] = out.data() + bands[j].second * plane + dst;
    split_pixels<T, S>(from, to, whole);
    if (whole < col1 - col0)
      for (size_t j = 0; j < S; ++j)
        if (base + whole * S + j < n) to[j][whole] = from[whole * S + j];
  }
}

}  // namespace detail

template <class T>
void place(std::span<T> out, std::span<const T> chunk, const ChunkPlacement& c, const Window& w,
           std::span<const BandPair> bands) {
  if (c.ch == 0 || c.spp == 0) return;
  const uint64_t n = chunk.size();
  const uint64_t stride = n / (c.ch * c.spp);
  const uint64_t col0 = std::max(w.x, c.x0), col1 = std::min(c.x0 + c.cw, w.x + w.width);
  const uint64_t row0 = std::max(w.y, c.y0), row1 = std::min(c.y0 + c.ch, w.y + w.height);
  if (col0 >= col1 || row0 >= row1) return;
  const uint64_t plane = w.width * w.height;
  if (bands.size() == 1 && c.spp == 1 && bands[0].first == 0) {
    const uint64_t b = bands[0].second;
    for (uint64_t r = row0; r < row1; ++r) {
      const uint64_t src = std::min((r - c.y0) * stride + (col0 - c.x0), n);
      const uint64_t count = std::min(n - src, col1 - col0);
      if (count == 0) continue;
      std::memcpy(out.data() + b * plane + (r - w.y) * w.width + (col0 - w.x), chunk.data() + src,
                  static_cast<size_t>(count) * sizeof(T));
    }
    return;
  }
  // Every sample of a pixel to its own band, in order (whole chunky chunks):
  // one pass over each row with the sample count known to the compiler.
  bool in_order = bands.size() == c.spp && c.spp >= 2 && c.spp <= 4;
  for (size_t j = 0; in_order && j < bands.size(); ++j) in_order = bands[j].first == j;
  if (in_order) {
    switch (c.spp) {
      case 2: return detail::place_pixels<T, 2>(out, chunk, c, w, bands, stride, row0, row1, col0, col1);
      case 3: return detail::place_pixels<T, 3>(out, chunk, c, w, bands, stride, row0, row1, col0, col1);
      default: return detail::place_pixels<T, 4>(out, chunk, c, w, bands, stride, row0, row1, col0, col1);
    }
  }
  // Scatter: row by row, each band pair copies every spp-th sample of the
  // row, up to the last one the buffer holds (positions grow along a row).
  for (uint64_t r = row0; r < row1; ++r) {
    const uint64_t base = ((r - c.y0) * stride + (col0 - c.x0)) * c.spp;
    const uint64_t dst = (r - w.y) * w.width + (col0 - w.x);
    for (const auto& [s, b] : bands) {
      const uint64_t first = base + s;
      if (first >= n) continue;
      const uint64_t cols = std::min(col1 - col0, (n - first + c.spp - 1) / c.spp);
      const T* from = chunk.data() + first;
      T* to = out.data() + b * plane + dst;
      const uint64_t step = c.spp;
      for (uint64_t k = 0; k < cols; ++k) to[k] = from[k * step];
    }
  }
}

}  // namespace gorvex::cog

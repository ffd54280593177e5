// Chunk coding on the process-wide worker pool, collected in chunk order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "base/io_error.h"
#include "base/thread_pool.h"
#include "geotiff_lib/compression/compression.h"
#include "geotiff_lib/error/geotiff_error.h"

namespace kxgeotiff {

// Runs encode(i) -> GeoTiffResult<Bytes> for i in [0, n); the results in
// index order, or the failure of the lowest failing index (chunks after a
// known failure are skipped).
template <class F>
GeoTiffResult<std::vector<Bytes>> encode_all(size_t n, F&& encode) {
  std::vector<Bytes> out(n);
  std::mutex mu;
  std::optional<std::pair<size_t, GeoTiffError>> failure;
  try {
    kxbase::global_pool().parallel_for(n, [&](size_t i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (failure && failure->first < i) return;
      }
      GeoTiffResult<Bytes> r = encode(i);
      if (r.ok()) {
        out[i] = std::move(r).value();
        return;
      }
      std::lock_guard<std::mutex> lock(mu);
      if (!failure || i < failure->first) failure.emplace(i, std::move(r).error());
    });
  } catch (const std::bad_alloc&) {
    return kxbase::Err(
        GeoTiffError(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory while encoding")));
  }
  if (failure) return kxbase::Err(std::move(failure->second));
  return out;
}

namespace detail {

#if defined(__x86_64__) || defined(__i386__)
// Interleaves n pixels of three 8-bit planes, 16 pixels a step with byte
// shuffles; returns how many pixels it did.
__attribute__((target("ssse3"))) inline size_t join3_u8_ssse3(const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                                               uint8_t* out, size_t n) {
  // Output byte i of the 48 is component i % 3 of pixel i / 3; mask[k][p]
  // picks, for output vector k, the bytes that come from plane p.
  alignas(16) static const auto masks = [] {
    struct M {
      int8_t v[3][3][16];
    } m{};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 16; ++j) {
        const int i = 16 * k + j;
        for (int p = 0; p < 3; ++p) m.v[k][p][j] = static_cast<int8_t>(i % 3 == p ? i / 3 : -1);
      }
    return m;
  }();
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k));
    const __m128i bb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + k));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    for (int v = 0; v < 3; ++v) {
      const __m128i x = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.v[v][0]))),
                       _mm_shuffle_epi8(bb, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.v[v][1])))),
          _mm_shuffle_epi8(c, _mm_load_si128(reinterpret_cast<const __m128i*>(masks.v[v][2]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 16 * v), x);
    }
  }
  return k;
}

inline bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}
#endif

}  // namespace detail

// The image a writer codes: one pixel-interleaved buffer, or one plane per
// band (band-sequential storage, as rasters hold it), with samples of
// `bytes_per_sample` bytes, little-endian.
struct PixelSource {
  std::span<const uint8_t> chunky;       // used when `planes` is empty
  std::vector<const uint8_t*> planes;    // one per band, each width x height samples
  size_t width = 0, height = 0, bands = 0, bytes_per_sample = 0;

  size_t pixel() const { return bands * bytes_per_sample; }
  // Pixels [x0, x0 + w) of rows [y0, y0 + h), interleaved, into rows of
  // `dst_row` bytes. Chunky rows beyond the end of `chunky` are zero.
  void copy(size_t x0, size_t y0, size_t w, size_t h, uint8_t* dst, size_t dst_row) const {
    const size_t px = pixel();
    if (planes.empty()) {
      for (size_t j = 0; j < h; ++j) {
        const size_t from = ((y0 + j) * width + x0) * px;
        if (from + w * px > chunky.size()) {
          std::memset(dst + j * dst_row, 0, w * px);
          continue;
        }
        std::memcpy(dst + j * dst_row, chunky.data() + from, w * px);
      }
      return;
    }
    switch (bytes_per_sample) {
      case 1: return copy_planes<1>(x0, y0, w, h, dst, dst_row);
      case 2: return copy_planes<2>(x0, y0, w, h, dst, dst_row);
      case 4: return copy_planes<4>(x0, y0, w, h, dst, dst_row);
      default: return copy_planes<8>(x0, y0, w, h, dst, dst_row);
    }
  }

 private:
  template <size_t S>
  void copy_planes(size_t x0, size_t y0, size_t w, size_t h, uint8_t* dst, size_t dst_row) const {
    const size_t n = bands;
    for (size_t j = 0; j < h; ++j) {
      uint8_t* out = dst + j * dst_row;
      const size_t base = ((y0 + j) * width + x0) * S;
      if (n == 3) {
        const uint8_t *a = planes[0] + base, *b = planes[1] + base, *c = planes[2] + base;
        size_t p = 0;
#if defined(__x86_64__) || defined(__i386__)
        if constexpr (S == 1) {
          if (detail::has_ssse3()) p = detail::join3_u8_ssse3(a, b, c, out, w);
          out += 3 * p;
        }
#endif
        for (; p < w; ++p, out += 3 * S) {
          std::memcpy(out, a + p * S, S);
          std::memcpy(out + S, b + p * S, S);
          std::memcpy(out + 2 * S, c + p * S, S);
        }
        continue;
      }
      for (size_t p = 0; p < w; ++p)
        for (size_t k = 0; k < n; ++k) std::memcpy(out + (p * n + k) * S, planes[k] + base + p * S, S);
    }
  }
};

// Cuts a tile of `tile_w` x `tile_h` pixels at (x0, y0) out of the image
// and hands it to `use`; past the image's right and bottom edges the tile
// is zero. The buffer is the calling thread's own and is reused from tile
// to tile: a fresh one per tile costs page faults on every tile.
template <class F>
auto with_tile(const PixelSource& image, size_t x0, size_t y0, size_t tile_w, size_t tile_h, F&& use) {
  constexpr size_t kKeep = 8u << 20;  // larger tiles get a buffer of their own
  thread_local Bytes reused;
  Bytes own;
  const size_t px = image.pixel();
  const size_t bytes = tile_w * tile_h * px;
  Bytes& tile = bytes <= kKeep ? reused : own;
  tile.resize(bytes);
  const size_t vw = std::min(image.width - x0, tile_w), vh = std::min(image.height - y0, tile_h);
  image.copy(x0, y0, vw, vh, tile.data(), tile_w * px);
  // The part of an edge tile beyond the image repeats its last column and
  // row: lossy codecs (JPEG, WebP) smear the padding into the pixels next to
  // it, and zeros there would darken the image's last row and column.
  const size_t row_bytes = tile_w * px;
  if (vw < tile_w) {
    for (size_t y = 0; y < vh; ++y) {
      uint8_t* row = tile.data() + y * row_bytes;
      const uint8_t* last = row + (vw - 1) * px;
      for (size_t x = vw; x < tile_w; ++x) std::memcpy(row + x * px, last, px);
    }
  }
  for (size_t y = vh; y < tile_h; ++y)
    std::memcpy(tile.data() + y * row_bytes, tile.data() + (vh - 1) * row_bytes, row_bytes);
  return use(std::span<const uint8_t>(tile.data(), bytes));
}

// Rows [y0, y0 + h) whole: a slice of a chunky image, or interleaved from
// the planes into the calling thread's buffer.
template <class F>
auto with_rows(const PixelSource& image, size_t y0, size_t h, F&& use) {
  const size_t row = image.width * image.pixel();
  if (image.planes.empty()) return use(image.chunky.subspan(y0 * row, h * row));
  constexpr size_t kKeep = 8u << 20;
  thread_local Bytes reused;
  Bytes own;
  Bytes& rows = h * row <= kKeep ? reused : own;
  rows.resize(h * row);
  image.copy(0, y0, image.width, h, rows.data(), row);
  return use(std::span<const uint8_t>(rows.data(), h * row));
}

}  // namespace kxgeotiff

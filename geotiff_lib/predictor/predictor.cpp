#include "geotiff_lib/predictor/predictor.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kxgeotiff {

namespace {

template <class U>
U load(const uint8_t* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class U>
void store(uint8_t* p, U v) {
  std::memcpy(p, &v, sizeof v);
}

// Running sum of n samples of type U with stride `spp`, from src into dst
// (which may be the same row).
template <class U>
void running_sum_scalar(const uint8_t* src, uint8_t* dst, size_t n, size_t spp, size_t from) {
  for (size_t i = from; i < n; ++i) {
    if (i < spp) {
      store<U>(dst + i * sizeof(U), load<U>(src + i * sizeof(U)));
    } else {
      const U a = load<U>(src + i * sizeof(U));
      const U b = load<U>(dst + (i - spp) * sizeof(U));
      store<U>(dst + i * sizeof(U), static_cast<U>(a + b));
    }
  }
}

#if defined(__SSE2__)
// Running sum of one sample per pixel, 16 bytes at a time: a log-step prefix
// sum inside the register, plus the last sum of the previous block broadcast
// to every lane. Returns how many samples it did.
template <class U>
size_t running_sum_sse2(const uint8_t* src, uint8_t* dst, size_t n) {
  constexpr size_t kLanes = 16 / sizeof(U);
  __m128i carry = _mm_setzero_si128();
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * sizeof(U)));
    if constexpr (sizeof(U) == 1) {
      x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi8(x, carry);
      carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(x, x), 0xFF), 0xFF);
    } else if constexpr (sizeof(U) == 2) {
      x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
      x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi16(x, carry);
      carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
    } else if constexpr (sizeof(U) == 4) {
      x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi32(x, carry);
      carry = _mm_shuffle_epi32(x, 0xFF);
    } else {
      x = _mm_add_epi64(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi64(x, carry);
      carry = _mm_unpackhi_epi64(x, x);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * sizeof(U)), x);
  }
  return i;
}
#endif

template <class U>
void running_sum(const uint8_t* src, uint8_t* dst, size_t n, size_t spp) {
  size_t done = 0;
#if defined(__SSE2__)
  if (spp == 1) done = running_sum_sse2<U>(src, dst, n);
  if (done > 0) {
    // The scalar tail continues from the sums already stored.
    for (size_t i = done; i < n; ++i) {
      const U a = load<U>(src + i * sizeof(U));
      const U b = load<U>(dst + (i - 1) * sizeof(U));
      store<U>(dst + i * sizeof(U), static_cast<U>(a + b));
    }
    return;
  }
#endif
  running_sum_scalar<U>(src, dst, n, spp, 0);
}

// Gathers `count` samples of B bytes from B byte planes `count` apart (most
// significant plane first) into native samples.
template <size_t B>
void gather_planes(const uint8_t* planes, uint8_t* out, size_t count) {
  size_t s = 0;
#if defined(__SSE2__)
  if constexpr (std::endian::native == std::endian::little) {
    auto plane = [&](size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + k * count + s));
    };
    auto put = [&](size_t k, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s * B + 16 * k), v); };
    for (; s + 16 <= count; s += 16) {
      if constexpr (B == 2) {
        const __m128i hi = plane(0), lo = plane(1);
        put(0, _mm_unpacklo_epi8(lo, hi));
        put(1, _mm_unpackhi_epi8(lo, hi));
      } else if constexpr (B == 4) {
        const __m128i b3 = plane(0), b2 = plane(1), b1 = plane(2), b0 = plane(3);
        const __m128i l01 = _mm_unpacklo_epi8(b0, b1), h01 = _mm_unpackhi_epi8(b0, b1);
        const __m128i l23 = _mm_unpacklo_epi8(b2, b3), h23 = _mm_unpackhi_epi8(b2, b3);
        put(0, _mm_unpacklo_epi16(l01, l23));
        put(1, _mm_unpackhi_epi16(l01, l23));
        put(2, _mm_unpacklo_epi16(h01, h23));
        put(3, _mm_unpackhi_epi16(h01, h23));
      } else {
        __m128i b[8];
        for (size_t k = 0; k < 8; ++k) b[k] = plane(7 - k);  // b[k]: byte k of each sample
        __m128i w[8];  // byte pairs (k, k+1) of samples 0-7 and 8-15
        for (size_t k = 0; k < 4; ++k) {
          w[2 * k] = _mm_unpacklo_epi8(b[2 * k], b[2 * k + 1]);
          w[2 * k + 1] = _mm_unpackhi_epi8(b[2 * k], b[2 * k + 1]);
        }
        __m128i d[8];  // byte quads: bytes 0-3 and 4-7, samples in fours
        for (size_t h = 0; h < 2; ++h) {
          d[4 * h + 0] = _mm_unpacklo_epi16(w[h], w[2 + h]);
          d[4 * h + 1] = _mm_unpackhi_epi16(w[h], w[2 + h]);
          d[4 * h + 2] = _mm_unpacklo_epi16(w[4 + h], w[6 + h]);
          d[4 * h + 3] = _mm_unpackhi_epi16(w[4 + h], w[6 + h]);
        }
        // d[4h + q]: bytes 0-3 (q = 0, 1) or 4-7 (q = 2, 3) of samples
        // 8h + 4(q % 2) ... + 3.
        for (size_t h = 0; h < 2; ++h)
          for (size_t q = 0; q < 2; ++q) {
            const __m128i lo = d[4 * h + q], hi = d[4 * h + 2 + q];
            put(4 * h + 2 * q, _mm_unpacklo_epi32(lo, hi));
            put(4 * h + 2 * q + 1, _mm_unpackhi_epi32(lo, hi));
          }
      }
    }
  }
#endif
  for (; s < count; ++s) {
    uint64_t v = 0;
    for (size_t k = 0; k < B; ++k) v = (v << 8) | planes[k * count + s];
    if constexpr (B == 2) store<uint16_t>(out + s * B, static_cast<uint16_t>(v));
    else if constexpr (B == 4) store<uint32_t>(out + s * B, static_cast<uint32_t>(v));
    else store<uint64_t>(out + s * B, v);
  }
}

}  // namespace

void undo_horizontal(uint8_t* data, size_t rows, size_t row_bytes, size_t row_samples, size_t spp,
                     size_t bytes) {
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = data + r * row_bytes;
    switch (bytes) {
      case 1: running_sum<uint8_t>(row, row, row_samples, spp); break;
      case 2: running_sum<uint16_t>(row, row, row_samples, spp); break;
      case 4: running_sum<uint32_t>(row, row, row_samples, spp); break;
      default: running_sum<uint64_t>(row, row, row_samples, spp); break;
    }
  }
}

void undo_floating_point(uint8_t* data, size_t rows, size_t row_bytes, size_t row_samples, size_t spp,
                         size_t bytes, uint8_t* scratch) {
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = data + r * row_bytes;
    running_sum<uint8_t>(row, scratch, row_bytes, spp);
    switch (bytes) {
      case 2: gather_planes<2>(scratch, row, row_samples); break;
      case 4: gather_planes<4>(scratch, row, row_samples); break;
      default: gather_planes<8>(scratch, row, row_samples); break;
    }
  }
}

}  // namespace kxgeotiff

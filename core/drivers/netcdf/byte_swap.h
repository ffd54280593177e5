// Byte reversal of whole sample runs: classic netCDF stores every value
// big-endian. Sixteen bytes at a time with SSE2 (the x86-64 baseline), the
// tail one value at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gorvex::drivers::netcdf {

#if defined(__SSE2__)
namespace detail {

template <int kWidth>
inline __m128i swap_lanes(__m128i v) {
  // Bytes swapped inside each 16-bit word...
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  if constexpr (kWidth == 4) {
    // ...then the two words of each 32-bit lane.
    v = _mm_shufflelo_epi16(v, 0xB1);
    v = _mm_shufflehi_epi16(v, 0xB1);
  } else if constexpr (kWidth == 8) {
    // ...then the four words of each 64-bit lane reversed.
    v = _mm_shufflelo_epi16(v, 0x1B);
    v = _mm_shufflehi_epi16(v, 0x1B);
  }
  return v;
}

}  // namespace detail
#endif

// Reverses each `kWidth`-byte value of `src` (count values) into `dst`;
// dst == src swaps in place. kWidth is 1, 2, 4 or 8.
template <int kWidth>
inline void swap_copy(void* dst, const void* src, size_t count) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if constexpr (kWidth == 1) {
    if (d != s && count != 0) std::memmove(d, s, count);
    return;
  } else {
    size_t i = 0;
#if defined(__SSE2__)
    constexpr size_t kPer = 16 / kWidth;
    for (; i + kPer <= count; i += kPer) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * kWidth));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * kWidth), detail::swap_lanes<kWidth>(v));
    }
#endif
    for (; i < count; ++i) {
      if constexpr (kWidth == 2) {
        uint16_t v;
        std::memcpy(&v, s + 2 * i, 2);
        v = __builtin_bswap16(v);
        std::memcpy(d + 2 * i, &v, 2);
      } else if constexpr (kWidth == 4) {
        uint32_t v;
        std::memcpy(&v, s + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(d + 4 * i, &v, 4);
      } else {
        uint64_t v;
        std::memcpy(&v, s + 8 * i, 8);
        v = __builtin_bswap64(v);
        std::memcpy(d + 8 * i, &v, 8);
      }
    }
  }
}

// swap_copy with the width given at run time (1, 2, 4 or 8).
inline void swap_copy(void* dst, const void* src, size_t count, int width) {
  switch (width) {
    case 2: swap_copy<2>(dst, src, count); break;
    case 4: swap_copy<4>(dst, src, count); break;
    case 8: swap_copy<8>(dst, src, count); break;
    default: swap_copy<1>(dst, src, count); break;
  }
}

}  // namespace gorvex::drivers::netcdf

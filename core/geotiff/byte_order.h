// Byte reversal for reading integers stored in the other byte order.
#pragma once

#include <cstdint>

namespace gorvex::geotiff {

// Reverses the bytes of an unsigned integer of 1, 2, 4 or 8 bytes.
template <class T>
constexpr T byte_swap(T v) {
  if constexpr (sizeof(T) == 1) return v;
  else if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  else return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
}

}  // namespace gorvex::geotiff

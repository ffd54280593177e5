// Numbers stored in a fixed byte order, read from a byte buffer whatever the
// host's own order and alignment.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kxbase {

namespace detail {

template <class T>
T load_in_order(const void* p, std::endian order) {
  static_assert(std::is_trivially_copyable_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 ||
                                                     sizeof(T) == 8));
  unsigned char b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if (order != std::endian::native)
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

}  // namespace detail

// The little-endian T at `p`.
template <class T>
T load_le(const void* p) {
  return detail::load_in_order<T>(p, std::endian::little);
}

// The big-endian T at `p`.
template <class T>
T load_be(const void* p) {
  return detail::load_in_order<T>(p, std::endian::big);
}

}  // namespace kxbase

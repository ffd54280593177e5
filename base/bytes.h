// Byte copies that may be empty.
#pragma once

#include <cstddef>
#include <cstring>

namespace kxbase {

// memcpy for spans that may be empty: an empty std::vector's data() is null,
// and memcpy with a null pointer is undefined even when the size is 0.
inline void copy_bytes(void* dst, const void* src, size_t n) {
  if (n != 0) std::memcpy(dst, src, n);
}

// memcpy of a short record whose length is known only at run time (a point
// record, say), inline: 16-byte moves, the last one overlapping, instead of
// a call per record. The spans must not overlap.
inline void copy_short(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  if (n < 16) {
    copy_bytes(d, s, n);
    return;
  }
  for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
  std::memcpy(d + n - 16, s + n - 16, 16);
}

}  // namespace kxbase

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

}  // namespace kxbase

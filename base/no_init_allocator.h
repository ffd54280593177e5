// An allocator whose resize() leaves new elements uninitialised: for
// buffers every byte of which is written before it is read, so that they
// are not cleared first (a column sized for a read is then first touched
// by the threads that fill it; a page buffer is not zeroed at every page;
// a decoded tile is not cleared before the codec writes it).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <new>
#include <utility>
#include <vector>

namespace kxbase {

template <class T>
struct NoInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    if constexpr (sizeof...(A) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
  }
};

// A vector of such elements.
template <class T>
using NoInitVector = std::vector<T, NoInitAllocator<T>>;

// Appends n elements copied from p. A range insert into a vector of this
// allocator constructs element by element (the library copies with memmove
// only for the standard allocator), three times slower for bytes at -O2;
// this sizes the room, which is not cleared, and copies it in one go.
template <class T>
void append_copy(NoInitVector<T>& v, const T* p, size_t n) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (n == 0) return;
  const size_t at = v.size();
  v.resize(at + n);
  std::memcpy(v.data() + at, p, n * sizeof(T));
}

}  // namespace kxbase

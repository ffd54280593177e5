// An allocator whose containers leave new elements of trivial types
// uninitialised when they grow: for buffers a decoder writes in full right
// after sizing them, where clearing them first is a wasted pass over memory
// (a megabyte per decoded tile).
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kxbase {

template <class T>
struct NoInitAlloc : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInitAlloc<U>;
  };
  NoInitAlloc() noexcept = default;
  template <class U>
  NoInitAlloc(const NoInitAlloc<U>&) noexcept {}
  // Default-initialisation: nothing is written for trivial types.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T, class U>
bool operator==(const NoInitAlloc<T>&, const NoInitAlloc<U>&) noexcept {
  return true;
}

// A vector that resize() does not clear.
template <class T>
using NoInitVector = std::vector<T, NoInitAlloc<T>>;

}  // namespace kxbase

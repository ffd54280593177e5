// An allocator whose freed blocks stay with the freeing thread for its next
// allocation of the same size: code that makes and drops buffers of a few
// fixed sizes over and over (a block-by-block evaluator on a worker pool)
// reuses the same memory instead of asking the system for fresh pages, which
// the kernel clears each time.
#pragma once

#include <cstddef>
#include <new>

namespace kxbase {

namespace recycled_detail {

class BlockCache {
 public:
  // Only blocks up to this size are kept, at most kKept of them.
  static constexpr size_t kMaxBytes = size_t{1} << 20;
  static constexpr size_t kKept = 48;

  ~BlockCache() {
    gone_ = true;
    for (size_t i = 0; i < n_; ++i) ::operator delete(blocks_[i].p);
  }

  void* take(size_t bytes) {
    for (size_t i = n_; i-- > 0;) {
      if (blocks_[i].bytes != bytes) continue;
      void* p = blocks_[i].p;
      blocks_[i] = blocks_[--n_];
      return p;
    }
    return ::operator new(bytes);
  }

  void give(void* p, size_t bytes) {
    if (gone_ || bytes > kMaxBytes || n_ == kKept) {
      ::operator delete(p);
      return;
    }
    blocks_[n_++] = {p, bytes};
  }

  // The calling thread's cache. A block freed while the thread's objects are
  // being destroyed, after its cache, goes straight back to the system.
  static BlockCache* mine() {
    thread_local BlockCache cache;
    return gone_ ? nullptr : &cache;
  }

 private:
  struct Block {
    void* p;
    size_t bytes;
  };
  static inline thread_local bool gone_ = false;
  Block blocks_[kKept];
  size_t n_ = 0;
};

}  // namespace recycled_detail

template <class T>
struct RecycledAlloc {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;

  RecycledAlloc() noexcept = default;
  template <class U>
  RecycledAlloc(const RecycledAlloc<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    recycled_detail::BlockCache* c = recycled_detail::BlockCache::mine();
    const size_t bytes = n * sizeof(T);
    return static_cast<T*>(c ? c->take(bytes) : ::operator new(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    recycled_detail::BlockCache* c = recycled_detail::BlockCache::mine();
    if (c) c->give(p, n * sizeof(T));
    else ::operator delete(p);
  }

  template <class U>
  bool operator==(const RecycledAlloc<U>&) const noexcept {
    return true;
  }
};

}  // namespace kxbase

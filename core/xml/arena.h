// A monotonic arena for the XML element tree: elements, attribute lists and
// the texts that had to be rewritten (references, line ends) are carved out
// of a few large blocks, so a document of millions of nodes costs a handful
// of allocations and one release.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace gorvex::xml {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // Blocks live on the heap: moving the arena leaves what it handed out in place.
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  // Storage for `bytes` bytes aligned to `align` (a power of two, at most
  // alignof(std::max_align_t)); valid until clear() or the arena's end.
  void* allocate(size_t bytes, size_t align) {
    const size_t pad = (align - reinterpret_cast<uintptr_t>(at_) % align) % align;
    if (at_ == nullptr || pad + bytes > left_) return allocate_slow(bytes);
    std::byte* p = at_ + pad;
    at_ = p + bytes;
    left_ -= pad + bytes;
    return p;
  }

  // A copy of `n` items of a trivially copyable type.
  template <class T>
  const T* copy(const T* items, size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (n == 0) return nullptr;
    void* p = allocate(n * sizeof(T), alignof(T));
    std::memcpy(p, items, n * sizeof(T));
    return static_cast<const T*>(p);
  }

  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    return {copy(text.data(), text.size()), text.size()};
  }

  // Forgets everything handed out; the largest block is kept for reuse.
  void clear();

 private:
  void* allocate_slow(size_t bytes);

  struct Block {
    std::unique_ptr<std::byte[]> data;
    size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::byte* at_ = nullptr;
  size_t left_ = 0;
};

}  // namespace gorvex::xml

#include "core/xml/arena.h"

#include <algorithm>

namespace gorvex::xml {

namespace {
// Blocks double from 64 KiB up to 4 MiB: small documents stay small, large
// ones need a few hundred blocks at most per gigabyte.
constexpr size_t kFirstBlock = size_t{64} << 10;
constexpr size_t kLargestBlock = size_t{4} << 20;
}  // namespace

void* Arena::allocate_slow(size_t bytes) {
  size_t size = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
  // Room for the largest alignment asked for, so the request always fits.
  size = std::max(size, bytes + alignof(std::max_align_t));
  blocks_.push_back(Block{std::make_unique_for_overwrite<std::byte[]>(size), size});
  at_ = blocks_.back().data.get();
  left_ = size;
  // A fresh block from operator new[] is aligned for any fundamental type.
  std::byte* p = at_;
  at_ += bytes;
  left_ -= bytes;
  return p;
}

void Arena::clear() {
  if (blocks_.empty()) return;
  if (blocks_.size() == 1) {
    // The common case of small subtrees read one after another.
    at_ = blocks_.front().data.get();
    left_ = blocks_.front().size;
    return;
  }
  auto largest = std::max_element(blocks_.begin(), blocks_.end(),
                                  [](const Block& a, const Block& b) { return a.size < b.size; });
  Block keep = std::move(*largest);
  blocks_.clear();
  blocks_.push_back(std::move(keep));
  at_ = blocks_.back().data.get();
  left_ = blocks_.back().size;
}

}  // namespace gorvex::xml

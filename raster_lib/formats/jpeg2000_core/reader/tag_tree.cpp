#include "raster_lib/formats/jpeg2000_core/reader/tag_tree.h"

#include <algorithm>

namespace kxraster::formats::jpeg2000_core {

TagTree::TagTree(uint64_t width, uint64_t height) : width_(std::max<uint64_t>(width, 1)), height_(std::max<uint64_t>(height, 1)) {
  uint64_t w = width_, h = height_;
  level_w_.push_back(w);
  level_h_.push_back(h);
  while (w != 1 || h != 1) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    level_w_.push_back(w);
    level_h_.push_back(h);
  }
  std::reverse(level_w_.begin(), level_w_.end());
  std::reverse(level_h_.begin(), level_h_.end());
  uint64_t total = 0;
  for (size_t i = 0; i < level_w_.size(); ++i) {
    offset_.push_back(total);
    total += level_w_[i] * level_h_[i];
  }
  values_.assign(total, 0);
  known_.assign(total, 0);
}

TagTreeAnswer TagTree::read_threshold(uint64_t x, uint64_t y, uint32_t threshold, HeaderBitReader& reader) {
  const size_t levels = level_w_.size();
  uint32_t bound = 0;
  for (size_t i = 0; i < levels; ++i) {
    const size_t shift = levels - 1 - i;
    const uint64_t col = std::min(level_w_[i] - 1, shift < 64 ? x >> shift : 0);
    const uint64_t row = std::min(level_h_[i] - 1, shift < 64 ? y >> shift : 0);
    const size_t node = offset_[i] + row * level_w_[i] + col;
    if (values_[node] < bound) values_[node] = bound;
    bound = values_[node];
    if (bound >= threshold) return TagTreeAnswer::NotBelow;
    while (!known_[node]) {
      const auto bit = reader.read_bit();
      if (!bit) return TagTreeAnswer::OutOfData;
      if (*bit) {
        known_[node] = 1;
      } else {
        ++values_[node];
        ++bound;
        if (bound >= threshold) return TagTreeAnswer::NotBelow;
      }
    }
  }
  return TagTreeAnswer::Below;
}

}  // namespace kxraster::formats::jpeg2000_core

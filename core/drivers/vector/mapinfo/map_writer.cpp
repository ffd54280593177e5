#include "core/drivers/vector/mapinfo/map_writer.h"

#include <cstring>

namespace gorvex::drivers::mapinfo::tab {

size_t MapWriter::append_block() {
  const size_t index = file_.size() / kBlock;
  file_.resize(file_.size() + kBlock, '\0');
  return index;
}

void MapWriter::put_i16(size_t at, int16_t v) { std::memcpy(file_.data() + at, &v, 2); }
void MapWriter::put_i32(size_t at, int32_t v) { std::memcpy(file_.data() + at, &v, 4); }

uint32_t MapWriter::coords(std::string_view data) {
  auto new_block = [&] {
    const size_t index = append_block();
    put_i16(index * kBlock, 3);
    if (coord_block_ >= 0) put_i32(static_cast<size_t>(coord_block_) * kBlock + 4, static_cast<int32_t>(index * kBlock));
    coord_block_ = static_cast<long>(index);
    coord_used_ = 0;
  };
  if (coord_block_ < 0 || coord_used_ == kBlock - 8) new_block();
  const uint32_t address = static_cast<uint32_t>(static_cast<size_t>(coord_block_) * kBlock + 8 + coord_used_);
  while (!data.empty()) {
    if (coord_used_ == kBlock - 8) new_block();
    const size_t n = std::min(data.size(), kBlock - 8 - coord_used_);
    const size_t at = static_cast<size_t>(coord_block_) * kBlock + 8 + coord_used_;
    std::memcpy(file_.data() + at, data.data(), n);
    coord_used_ += n;
    put_i16(static_cast<size_t>(coord_block_) * kBlock + 2, static_cast<int16_t>(coord_used_));
    data.remove_prefix(n);
  }
  return address;
}

uint32_t MapWriter::record(std::string_view bytes, const Rect& rect) {
  if (object_block_ < 0 || bytes.size() + object_used_ > kBlock) {
    close_object_block();
    object_block_ = static_cast<long>(append_block());
    object_used_ = 20;
    object_rect_ = rect;
  }
  const size_t base = static_cast<size_t>(object_block_) * kBlock;
  std::memcpy(file_.data() + base + object_used_, bytes.data(), bytes.size());
  const uint32_t address = static_cast<uint32_t>(base + object_used_);
  object_used_ += bytes.size();
  object_rect_.add(rect);
  all_.add(rect);
  any_record_ = true;
  return address;
}

void MapWriter::close_object_block() {
  if (object_block_ < 0) return;
  const size_t base = static_cast<size_t>(object_block_) * kBlock;
  put_i16(base, 2);
  put_i16(base + 2, static_cast<int16_t>(object_used_ - 20));
  put_i32(base + 4, object_rect_.centre_x());
  put_i32(base + 8, object_rect_.centre_y());
  closed_.emplace_back(static_cast<size_t>(object_block_), object_rect_);
  object_block_ = -1;
}

std::pair<uint32_t, uint8_t> MapWriter::build_index() {
  close_object_block();
  if (closed_.empty()) return {0, 0};
  std::vector<std::pair<size_t, Rect>> level = closed_;
  uint8_t depth = 0;
  for (;;) {
    std::vector<std::pair<size_t, Rect>> up;
    for (size_t i = 0; i < level.size(); i += 25) {
      const size_t n = std::min<size_t>(25, level.size() - i);
      const size_t index = append_block();
      const size_t base = index * kBlock;
      put_i16(base, 1);
      put_i16(base + 2, static_cast<int16_t>(n));
      Rect r;
      for (size_t k = 0; k < n; ++k) {
        const auto& [child, rect] = level[i + k];
        const size_t at = base + 4 + 20 * k;
        put_i32(at, rect.min_x);
        put_i32(at + 4, rect.min_y);
        put_i32(at + 8, rect.max_x);
        put_i32(at + 12, rect.max_y);
        put_i32(at + 16, static_cast<int32_t>(child * kBlock));
        r.add(rect);
      }
      up.emplace_back(index, r);
    }
    ++depth;
    if (up.size() == 1) return {static_cast<uint32_t>(up.front().first * kBlock), depth};
    level = std::move(up);
  }
}

}  // namespace gorvex::drivers::mapinfo::tab

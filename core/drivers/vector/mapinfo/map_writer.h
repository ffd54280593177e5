// Assembles a .map file block by block: object records go into object blocks,
// their coordinate data into chains of coordinate blocks, both appended in
// the order they are needed; closing adds the spatial index over the object
// blocks (25 entries per index block, levels up to one root).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gorvex::drivers::mapinfo::tab {

struct Rect {
  int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
  void add(int32_t x, int32_t y) {
    if (x < min_x) min_x = x;
    if (y < min_y) min_y = y;
    if (x > max_x) max_x = x;
    if (y > max_y) max_y = y;
  }
  void add(const Rect& r) {
    if (r.min_x < min_x) min_x = r.min_x;
    if (r.min_y < min_y) min_y = r.min_y;
    if (r.max_x > max_x) max_x = r.max_x;
    if (r.max_y > max_y) max_y = r.max_y;
  }
  int32_t centre_x() const { return static_cast<int32_t>((int64_t(min_x) + int64_t(max_x)) / 2); }
  int32_t centre_y() const { return static_cast<int32_t>((int64_t(min_y) + int64_t(max_y)) / 2); }
};

inline constexpr size_t kBlock = 512;

class MapWriter {
 public:
  MapWriter() : file_(kBlock, '\0') {}

  // Appends coordinate data; the file offset of its first byte.
  uint32_t coords(std::string_view data);
  // Appends one object record; its file offset.
  uint32_t record(std::string_view bytes, const Rect& rect);
  void close_object_block();
  // Builds the index blocks; the root address and depth (0, 0 without objects).
  std::pair<uint32_t, uint8_t> build_index();

  // The file; block 0 (the header) is for the caller to fill.
  std::string& file() { return file_; }
  const Rect& all() const { return all_; }
  bool any_record() const { return any_record_; }

 private:
  size_t append_block();
  void put_i16(size_t at, int16_t v);
  void put_i32(size_t at, int32_t v);

  std::string file_;
  long object_block_ = -1;
  size_t object_used_ = 0;
  Rect object_rect_;
  long coord_block_ = -1;
  size_t coord_used_ = 0;
  std::vector<std::pair<size_t, Rect>> closed_;
  Rect all_;
  bool any_record_ = false;
};

}  // namespace gorvex::drivers::mapinfo::tab

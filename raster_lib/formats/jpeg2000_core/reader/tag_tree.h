// Tag trees of packet headers (inclusion and zero bit-planes).
//
// Nodes of all levels live in two flat arrays (values and known flags), root
// first; read_threshold touches only the nodes on one leaf's path.
#pragma once

#include <cstdint>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/reader/packet_header.h"

namespace kxraster::formats::jpeg2000_core {

enum class TagTreeAnswer : uint8_t { Below, NotBelow, OutOfData };

class TagTree {
 public:
  // A tree over a width x height leaf grid (each at least 1).
  TagTree(uint64_t width, uint64_t height);

  // Decodes as far as needed to tell whether leaf (x, y)'s value is below
  // `threshold`. Updates the nodes on the path and advances the reader.
  TagTreeAnswer read_threshold(uint64_t x, uint64_t y, uint32_t threshold, HeaderBitReader& reader);

  uint64_t width() const { return width_; }
  uint64_t height() const { return height_; }
  size_t level_count() const { return level_w_.size(); }
  uint64_t level_width(size_t i) const { return level_w_[i]; }
  uint64_t level_height(size_t i) const { return level_h_[i]; }
  uint64_t level_offset(size_t i) const { return offset_[i]; }
  size_t node_count() const { return values_.size(); }

 private:
  uint64_t width_, height_;
  std::vector<uint64_t> level_w_, level_h_, offset_;  // root level first
  std::vector<uint32_t> values_;
  std::vector<uint8_t> known_;
};

}  // namespace kxraster::formats::jpeg2000_core

// Connected-region labelling shared by polygonize and the sieve filter.
//
// Pixels are visited in raster order; a pixel that takes part is joined with
// its already visited neighbours (west, north, and with 8-connectedness
// north-west and north-east) that take part and hold an equal value, through
// a union-find table with path halving (the larger root linked under the
// smaller). A second pass numbers the regions 0, 1, 2 ... in the raster order
// of each region's first pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"

namespace gorvex::ops {

inline constexpr uint32_t kNoRegion = 0xFFFFFFFFu;

struct RegionLabels {
  std::vector<uint32_t> labels;  // per pixel; kNoRegion for pixels in no region
  uint32_t count = 0;
};

// `takes_part(i)` says whether pixel i belongs to any region; `values[i]`
// are compared with == to join neighbours. InvalidArgument when the raster
// has more regions than 32-bit labels can number.
template <class V, class Part>
Result<RegionLabels> label_regions(const std::vector<V>& values, Part&& takes_part, int64_t cols, int64_t rows,
                                   bool eight_connected) {
  RegionLabels out;
  out.labels.assign(static_cast<size_t>(cols * rows), kNoRegion);
  std::vector<uint32_t> parent;
  const auto find = [&](uint32_t a) {
    while (parent[a] != a) {
      parent[a] = parent[parent[a]];
      a = parent[a];
    }
    return a;
  };
  auto& labels = out.labels;
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(y * cols + x);
      if (!takes_part(i)) continue;
      uint32_t current = kNoRegion;
      uint32_t last_label = kNoRegion;  // a neighbour with the label just seen has its root
      const auto consider = [&](int64_t nx, int64_t ny) {
        if (nx < 0 || ny < 0 || nx >= cols) return;
        const size_t j = static_cast<size_t>(ny * cols + nx);
        if (labels[j] == kNoRegion || !(values[j] == values[i])) return;
        if (labels[j] == last_label) return;
        last_label = labels[j];
        const uint32_t root = find(labels[j]);
        if (current == kNoRegion) {
          current = root;
        } else if (root != current) {
          const uint32_t lo = std::min(root, current), hi = std::max(root, current);
          parent[hi] = lo;
          current = lo;
        }
      };
      consider(x - 1, y);
      consider(x, y - 1);
      if (eight_connected) {
        consider(x - 1, y - 1);
        consider(x + 1, y - 1);
      }
      if (current == kNoRegion) {
        if (parent.size() >= kNoRegion - 1)
          return kxbase::Err(Error::invalid_argument("the raster has more regions than can be numbered"));
        current = static_cast<uint32_t>(parent.size());
        parent.push_back(current);
      }
      labels[i] = current;
    }
  std::vector<uint32_t> remap(parent.size(), kNoRegion);
  for (uint32_t& l : labels) {
    if (l == kNoRegion) continue;
    const uint32_t root = find(l);
    if (remap[root] == kNoRegion) remap[root] = out.count++;
    l = remap[root];
  }
  return out;
}

}  // namespace gorvex::ops

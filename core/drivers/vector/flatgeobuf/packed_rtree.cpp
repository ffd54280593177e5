// The Hilbert index follows the public-domain bit-parallel conversion
// ("Fast Hilbert curve generation", rawrunprotected) that packed R-tree
// builders commonly use; any fixed orientation of the curve gives a valid file.
#include "core/drivers/vector/flatgeobuf/packed_rtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace gorvex::drivers::flatgeobuf {

std::optional<uint64_t> tree_node_count(uint64_t n, uint16_t node_size) {
  if (node_size < 2 || n == 0) return std::nullopt;
  uint64_t k = n, total = n;
  do {
    k = (k + node_size - 1) / node_size;
    if (total > std::numeric_limits<uint64_t>::max() - k) return std::nullopt;
    total += k;
  } while (k != 1);
  return total;
}

uint32_t hilbert(uint32_t x, uint32_t y) {
  uint32_t a = x ^ y;
  uint32_t b = 0xFFFF ^ a;
  uint32_t c = 0xFFFF ^ (x | y);
  uint32_t d = x & (y ^ 0xFFFF);
  uint32_t A = a | (b >> 1);
  uint32_t B = (a >> 1) ^ a;
  uint32_t C = ((c >> 1) ^ (b & (d >> 1))) ^ c;
  uint32_t D = ((a & (c >> 1)) ^ (d >> 1)) ^ d;
  a = A; b = B; c = C; d = D;
  A = ((a & (a >> 2)) ^ (b & (b >> 2)));
  B = ((a & (b >> 2)) ^ (b & ((a ^ b) >> 2)));
  C ^= ((a & (c >> 2)) ^ (b & (d >> 2)));
  D ^= ((b & (c >> 2)) ^ ((a ^ b) & (d >> 2)));
  a = A; b = B; c = C; d = D;
  A = ((a & (a >> 4)) ^ (b & (b >> 4)));
  B = ((a & (b >> 4)) ^ (b & ((a ^ b) >> 4)));
  C ^= ((a & (c >> 4)) ^ (b & (d >> 4)));
  D ^= ((b & (c >> 4)) ^ ((a ^ b) & (d >> 4)));
  a = A; b = B; c = C; d = D;
  C ^= ((a & (c >> 8)) ^ (b & (d >> 8)));
  D ^= ((b & (c >> 8)) ^ ((a ^ b) & (d >> 8)));
  a = C ^ (C >> 1);
  b = D ^ (D >> 1);
  uint32_t i0 = x ^ y;
  uint32_t i1 = b | (0xFFFF ^ (i0 | a));
  auto spread = [](uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FF;
    v = (v | (v << 4)) & 0x0F0F0F0F;
    v = (v | (v << 2)) & 0x33333333;
    v = (v | (v << 1)) & 0x55555555;
    return v;
  };
  return (spread(i1) << 1) | spread(i0);
}

NodeItem extent_of(std::span<const NodeItem> items) {
  NodeItem e{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0};
  for (const NodeItem& it : items) {
    e.min_x = std::min(e.min_x, it.min_x);
    e.min_y = std::min(e.min_y, it.min_y);
    e.max_x = std::max(e.max_x, it.max_x);
    e.max_y = std::max(e.max_y, it.max_y);
  }
  return e;
}

namespace {

// Cell coordinate of a centre: 65535 x (c - min) / width, floored and
// clamped to the unsigned 32-bit range; a zero-width axis gives 0.
uint32_t cell(double c, double min, double width) {
  if (!(width > 0)) return 0;
  const double v = std::floor(65535.0 * (c - min) / width);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

void hilbert_sort(std::vector<NodeItem>& items, const NodeItem& e) {
  const double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
  std::vector<std::pair<uint32_t, size_t>> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const NodeItem& it = items[i];
    const uint32_t hx = cell((it.min_x + it.max_x) / 2, e.min_x, w);
    const uint32_t hy = cell((it.min_y + it.max_y) / 2, e.min_y, h);
    keys[i] = {hilbert(hx, hy), i};
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<NodeItem> sorted(items.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = items[keys[i].second];
  items = std::move(sorted);
}

std::vector<uint8_t> build_tree(std::span<const NodeItem> leaves, uint16_t node_size) {
  const uint64_t n = leaves.size();
  const uint64_t total = *tree_node_count(n, node_size);
  // Level sizes from the leaves up, and where each level starts (root first).
  std::vector<uint64_t> sizes{n};
  for (uint64_t k = n; k != 1;) {
    k = (k + node_size - 1) / node_size;
    sizes.push_back(k);
  }
  if (sizes.size() == 1) sizes.push_back(1);  // a lone leaf still gets its root
  std::vector<uint64_t> starts;
  uint64_t end = total;
  for (uint64_t s : sizes) {
    starts.push_back(end - s);
    end -= s;
  }
  std::vector<NodeItem> nodes(total);
  std::copy(leaves.begin(), leaves.end(), nodes.begin() + static_cast<ptrdiff_t>(starts[0]));
  for (size_t l = 0; l + 1 < sizes.size(); ++l) {
    uint64_t pos = starts[l + 1];
    for (uint64_t first = starts[l]; first < starts[l] + sizes[l]; first += node_size) {
      const uint64_t last = std::min(first + node_size, starts[l] + sizes[l]);
      NodeItem p = extent_of(std::span(nodes).subspan(first, last - first));
      p.offset = first;
      nodes[pos++] = p;
    }
  }
  std::vector<uint8_t> out(total * kNodeItemBytes);
  for (uint64_t i = 0; i < total; ++i) {
    uint8_t* d = out.data() + i * kNodeItemBytes;
    std::memcpy(d, &nodes[i].min_x, 8);
    std::memcpy(d + 8, &nodes[i].min_y, 8);
    std::memcpy(d + 16, &nodes[i].max_x, 8);
    std::memcpy(d + 24, &nodes[i].max_y, 8);
    std::memcpy(d + 32, &nodes[i].offset, 8);
  }
  return out;
}

}  // namespace gorvex::drivers::flatgeobuf

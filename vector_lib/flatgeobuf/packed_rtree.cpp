// The Hilbert index is the public-domain bit-parallel conversion ("Fast
// Hilbert curve generation", rawrunprotected); it equals the classic
// iterative xy-to-d walk over a 65536 x 65536 grid, which the tests check.
#include "vector_lib/flatgeobuf/packed_rtree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace kxvector::flatgeobuf {

std::optional<uint64_t> tree_node_count(uint64_t n, uint16_t node_size) {
  if (node_size < 2 || n == 0) return std::nullopt;
  uint64_t k = n, total = n;
  do {
    k = k / node_size + (k % node_size != 0);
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

IndexNodeItem extent_of(std::span<const IndexNodeItem> items) {
  IndexNodeItem e{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0};
  for (const IndexNodeItem& it : items) {
    e.min_x = std::min(e.min_x, it.min_x);
    e.min_y = std::min(e.min_y, it.min_y);
    e.max_x = std::max(e.max_x, it.max_x);
    e.max_y = std::max(e.max_y, it.max_y);
  }
  return e;
}

namespace {

// Cell coordinate of a box centre on the hmax grid; not-a-number counts as 0.
uint32_t cell(double centre, double min, double width, uint32_t hmax) {
  const double v = std::floor(static_cast<double>(hmax) * (centre - min) / width);
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(hmax)) return hmax;
  return static_cast<uint32_t>(v);
}

}  // namespace

uint32_t hilbert_bbox(const IndexNodeItem& item, uint32_t hmax, const IndexNodeItem& extent) {
  const double w = extent.max_x - extent.min_x, h = extent.max_y - extent.min_y;
  if (w == 0 || h == 0) return 0;
  const uint32_t x = cell((item.min_x + item.max_x) / 2, extent.min_x, w, hmax);
  const uint32_t y = cell((item.min_y + item.max_y) / 2, extent.min_y, h, hmax);
  return hilbert(x, y);
}

void index_hilbert_sort(std::vector<IndexNodeItem>& items, const IndexNodeItem& extent) {
  std::vector<std::pair<uint32_t, size_t>> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys[i] = {hilbert_bbox(items[i], 65535, extent), i};
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<IndexNodeItem> sorted(items.size());
  for (size_t i = 0; i < keys.size(); ++i) sorted[i] = items[keys[i].second];
  items = std::move(sorted);
}

std::vector<std::pair<uint64_t, uint64_t>> level_bounds(uint64_t n, uint16_t node_size) {
  const std::optional<uint64_t> total = tree_node_count(n, node_size);
  if (!total) return {};
  // Level sizes from the leaves up; a lone leaf still gets its root.
  std::vector<uint64_t> sizes{n};
  for (uint64_t k = n; k != 1;) {
    k = k / node_size + (k % node_size != 0);
    sizes.push_back(k);
  }
  if (sizes.size() == 1) sizes.push_back(1);
  std::vector<std::pair<uint64_t, uint64_t>> out;
  uint64_t end = *total;
  for (uint64_t s : sizes) {
    out.emplace_back(end - s, end);
    end -= s;
  }
  return out;
}

PackedIndexTree build_packed_tree(std::span<const IndexNodeItem> leaves, uint16_t node_size) {
  const uint64_t n = leaves.size();
  const uint64_t total = *tree_node_count(n, node_size);
  PackedIndexTree tree;
  tree.num_items = n;
  tree.node_size = node_size;
  tree.level_bounds = level_bounds(n, node_size);
  const double inf = std::numeric_limits<double>::infinity();
  tree.nodes.assign(total, IndexNodeItem{inf, inf, -inf, -inf, 0});
  std::copy(leaves.begin(), leaves.end(), tree.nodes.begin() + static_cast<ptrdiff_t>(tree.level_bounds[0].first));
  for (size_t l = 0; l + 1 < tree.level_bounds.size(); ++l) {
    const auto [first_node, last_node] = tree.level_bounds[l];
    uint64_t pos = tree.level_bounds[l + 1].first;
    for (uint64_t first = first_node; first < last_node; first += node_size) {
      const uint64_t last = std::min<uint64_t>(first + node_size, last_node);
      IndexNodeItem p = extent_of(std::span(tree.nodes).subspan(first, last - first));
      p.offset = first;
      tree.nodes[pos++] = p;
    }
  }
  return tree;
}

kxbase::Result<std::vector<IndexHit>, SearchFault> search(uint64_t n, uint16_t node_size, double min_x,
                                                          double min_y, double max_x, double max_y,
                                                          const NodeReader& read) {
  const auto levels = level_bounds(n, node_size);
  if (levels.empty()) return kxbase::Err(SearchFault::Malformed);
  std::vector<IndexHit> hits;
  std::vector<uint8_t> run(size_t(node_size) * kNodeItemBytes);
  // Runs waiting to be read: (first node, level). A run named twice (by two
  // parents, or a cycle) is refused: walks of damaged trees stay linear.
  std::vector<std::pair<uint64_t, size_t>> waiting{{levels.back().first, levels.size() - 1}};
  std::unordered_set<uint64_t> named{levels.back().first};
  while (!waiting.empty()) {
    const auto [first, level] = waiting.back();
    waiting.pop_back();
    const auto [level_start, level_end] = levels[level];
    if (first < level_start || first >= level_end) return kxbase::Err(SearchFault::Malformed);
    const uint64_t count = std::min<uint64_t>(node_size, level_end - first);
    const std::span<uint8_t> bytes(run.data(), count * kNodeItemBytes);
    if (!read(first, count, bytes)) return kxbase::Err(SearchFault::Unreadable);
    for (uint64_t k = 0; k < count; ++k) {
      IndexNodeItem node;
      const uint8_t* d = bytes.data() + k * kNodeItemBytes;
      std::memcpy(&node.min_x, d, 8);
      std::memcpy(&node.min_y, d + 8, 8);
      std::memcpy(&node.max_x, d + 16, 8);
      std::memcpy(&node.max_y, d + 24, 8);
      std::memcpy(&node.offset, d + 32, 8);
      if (max_x < node.min_x || max_y < node.min_y || node.max_x < min_x || node.max_y < min_y) continue;
      if (level == 0) hits.push_back({node.offset, first + k - level_start});
      else if (!named.insert(node.offset).second) return kxbase::Err(SearchFault::Malformed);
      else waiting.emplace_back(node.offset, level - 1);
    }
  }
  std::sort(hits.begin(), hits.end(), [](const IndexHit& a, const IndexHit& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.index < b.index;
  });
  hits.erase(std::unique(hits.begin(), hits.end(),
                         [](const IndexHit& a, const IndexHit& b) { return a.offset == b.offset; }),
             hits.end());
  return hits;
}

void append_nodes(const PackedIndexTree& tree, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + tree.nodes.size() * kNodeItemBytes);
  uint8_t* d = out.data() + at;
  for (const IndexNodeItem& node : tree.nodes) {
    std::memcpy(d, &node.min_x, 8);
    std::memcpy(d + 8, &node.min_y, 8);
    std::memcpy(d + 16, &node.max_x, 8);
    std::memcpy(d + 24, &node.max_y, 8);
    std::memcpy(d + 32, &node.offset, 8);
    d += kNodeItemBytes;
  }
}

std::vector<uint8_t> build_tree(std::span<const IndexNodeItem> leaves, uint16_t node_size) {
  std::vector<uint8_t> out;
  append_nodes(build_packed_tree(leaves, node_size), out);
  return out;
}

}  // namespace kxvector::flatgeobuf

#include "vector_lib/flatgeobuf/packed_rtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace kxvector::flatgeobuf {
namespace {

// The iterative xy-to-d walk over a 65536 x 65536 grid that the bit-parallel
// conversion must equal.
uint32_t hilbert_walk(uint32_t x, uint32_t y) {
  uint64_t d = 0;
  for (uint32_t s = 32768; s > 0; s /= 2) {
    const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    d += uint64_t(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = 65535 - x;
        y = 65535 - y;
      }
      std::swap(x, y);
    }
  }
  return static_cast<uint32_t>(d);
}

TEST(PackedRtree, HilbertMatchesTheIterativeWalk) {
  struct Row {
    uint32_t x, y, d;
  };
  for (const Row& r : {Row{0, 0, 0}, Row{0, 1, 3}, Row{65535, 0, 4294967295u}, Row{1, 1, 2}, Row{1, 0, 1}})
    EXPECT_EQ(hilbert(r.x, r.y), r.d) << r.x << "," << r.y;
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t x = rng() & 0xFFFF, y = rng() & 0xFFFF;
    ASSERT_EQ(hilbert(x, y), hilbert_walk(x, y)) << x << "," << y;
  }
}

TEST(PackedRtree, NodeCounts) {
  struct Row {
    uint64_t n;
    uint16_t node_size;
    std::optional<uint64_t> nodes;
  };
  const Row rows[] = {{1, 16, 2},     {2, 16, 3},           {16, 16, 17}, {17, 16, 20},
                      {256, 16, 273}, {257, 16, 257 + 17 + 2 + 1}, {3, 2, 3 + 2 + 1},
                      {0, 16, std::nullopt}, {5, 1, std::nullopt}, {5, 0, std::nullopt},
                      {UINT64_MAX, 2, std::nullopt}};
  for (const Row& r : rows) EXPECT_EQ(tree_node_count(r.n, r.node_size), r.nodes) << r.n << "/" << r.node_size;
}

TEST(PackedRtree, SeventeenLeavesMakeTwoInnerNodesUnderTheRoot) {
  std::vector<IndexNodeItem> leaves;
  for (int i = 0; i < 17; ++i) leaves.push_back({double(i), 0, double(i) + 0.5, 1, uint64_t(100 + i)});
  const PackedIndexTree t = build_packed_tree(leaves, 16);
  ASSERT_EQ(t.nodes.size(), 20u);
  EXPECT_EQ(t.num_items, 17u);
  using Bounds = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(t.level_bounds, (Bounds{{3, 20}, {1, 3}, {0, 1}}));
  EXPECT_EQ(t.nodes[0].offset, 1u);
  EXPECT_EQ(t.nodes[1].offset, 3u);
  EXPECT_EQ(t.nodes[2].offset, 19u);
  // Inner boxes cover exactly their children; the leaves keep their offsets.
  EXPECT_DOUBLE_EQ(t.nodes[1].max_x, 15.5);
  EXPECT_DOUBLE_EQ(t.nodes[2].min_x, 16);
  EXPECT_DOUBLE_EQ(t.nodes[0].max_x, 16.5);
  EXPECT_EQ(t.nodes[3].offset, 100u);
  EXPECT_EQ(t.nodes[19].offset, 116u);

  const PackedIndexTree one = build_packed_tree(std::span(leaves).first(1), 16);
  ASSERT_EQ(one.nodes.size(), 2u);
  EXPECT_EQ(one.nodes[0].offset, 1u);
  EXPECT_EQ(one.nodes[1].offset, 100u);
  EXPECT_DOUBLE_EQ(one.nodes[0].max_x, 0.5);
}

TEST(PackedRtree, HilbertSortIsDescendingStableAndFlatOnADegenerateExtent) {
  // Points on one vertical line: no width, every value 0, layer order kept.
  std::vector<IndexNodeItem> line;
  for (int i = 0; i < 5; ++i) line.push_back({3, double(5 - i), 3, double(5 - i), uint64_t(i)});
  const IndexNodeItem line_extent = extent_of(line);
  for (const IndexNodeItem& it : line) EXPECT_EQ(hilbert_bbox(it, 65535, line_extent), 0u);
  index_hilbert_sort(line, line_extent);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(line[i].offset, uint64_t(i));

  std::vector<IndexNodeItem> grid;
  for (int i = 0; i < 64; ++i) grid.push_back({double(i % 8), double(i / 8), double(i % 8), double(i / 8), uint64_t(i)});
  grid.push_back(grid[10]);  // a tie with item 10, which must stay first
  grid.back().offset = 99;
  const IndexNodeItem e = extent_of(grid);
  index_hilbert_sort(grid, e);
  for (size_t i = 1; i < grid.size(); ++i)
    ASSERT_GE(hilbert_bbox(grid[i - 1], 65535, e), hilbert_bbox(grid[i], 65535, e));
  auto pos = [&](uint64_t off) {
    for (size_t i = 0; i < grid.size(); ++i)
      if (grid[i].offset == off) return i;
    return grid.size();
  };
  EXPECT_EQ(pos(99), pos(10) + 1);
  // A not-a-number centre counts as cell 0.
  const IndexNodeItem nan{NAN, NAN, NAN, NAN, 0};
  EXPECT_EQ(hilbert_bbox(nan, 65535, e), hilbert(0, 0));
}

// Reads nodes of a serialised tree, counting the nodes read.
struct StoredTree {
  std::vector<uint8_t> bytes;
  uint64_t nodes_read = 0;
  NodeReader reader() {
    return [this](uint64_t first, uint64_t count, std::span<uint8_t> out) {
      if ((first + count) * kNodeItemBytes > bytes.size()) return false;
      std::copy_n(bytes.begin() + first * kNodeItemBytes, out.size(), out.begin());
      nodes_read += count;
      return true;
    };
  }
};

TEST(PackedRtree, SearchFindsExactlyTheLeavesMeetingTheBox) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> at(0, 100), size(0, 3);
  for (const uint64_t n : {1u, 2u, 16u, 17u, 1000u, 5000u}) {
    std::vector<IndexNodeItem> leaves;
    for (uint64_t i = 0; i < n; ++i) {
      const double x = at(rng), y = at(rng);
      leaves.push_back({x, y, x + size(rng), y + size(rng), i * 10});
    }
    index_hilbert_sort(leaves, extent_of(leaves));
    StoredTree tree{build_tree(leaves, 16)};
    for (int q = 0; q < 50; ++q) {
      const double x = at(rng), y = at(rng), w = q % 10 == 0 ? 100 : size(rng) * 2;
      auto hits = search(n, 16, x, y, x + w, y + w, tree.reader());
      ASSERT_TRUE(hits.ok());
      std::vector<std::pair<uint64_t, uint64_t>> want;
      for (uint64_t i = 0; i < n; ++i) {
        const IndexNodeItem& l = leaves[i];
        if (l.max_x >= x && l.min_x <= x + w && l.max_y >= y && l.min_y <= y + w) want.emplace_back(l.offset, i);
      }
      std::sort(want.begin(), want.end());
      std::vector<std::pair<uint64_t, uint64_t>> got;
      for (const IndexHit& h : *hits) got.emplace_back(h.offset, h.index);
      ASSERT_EQ(got, want) << n << " items, query " << q;
    }
  }
  // A small box reads a small part of a large tree.
  std::vector<IndexNodeItem> grid;
  for (uint64_t i = 0; i < 100000; ++i) grid.push_back({double(i % 400), double(i / 400), double(i % 400), double(i / 400), i});
  index_hilbert_sort(grid, extent_of(grid));
  StoredTree big{build_tree(grid, 16)};
  auto hits = search(grid.size(), 16, 10.5, 10.5, 12.5, 12.5, big.reader());
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(hits->size(), 4u);
  EXPECT_LT(big.nodes_read, 1000u);
}

TEST(PackedRtree, SearchRefusesDamagedAndUnreadableTrees) {
  std::vector<IndexNodeItem> leaves;
  for (uint64_t i = 0; i < 300; ++i) leaves.push_back({double(i), 0, double(i), 1, i});
  StoredTree tree{build_tree(leaves, 16)};
  const auto set_offset = [&](size_t node, uint64_t v) { std::memcpy(tree.bytes.data() + node * 40 + 32, &v, 8); };
  const auto everything = [&] { return search(leaves.size(), 16, -1, -1, 1000, 1000, tree.reader()); };
  ASSERT_TRUE(everything().ok());
  // 300 leaves: the root (node 0) over nodes 1-2, over nodes 3-21, over the leaves.
  set_offset(0, 0);  // the root names itself
  EXPECT_EQ(everything().error(), SearchFault::Malformed);
  set_offset(0, 1);
  set_offset(2, 3);  // two parents name the same run
  EXPECT_EQ(everything().error(), SearchFault::Malformed);
  set_offset(2, 1u << 30);  // beyond the level below
  EXPECT_EQ(everything().error(), SearchFault::Malformed);
  tree.bytes.resize(100);
  EXPECT_EQ(everything().error(), SearchFault::Unreadable);
  EXPECT_EQ(search(0, 16, 0, 0, 1, 1, tree.reader()).error(), SearchFault::Malformed);
}

}  // namespace
}  // namespace kxvector::flatgeobuf

#include "core/ops/regions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace {

namespace ops = gorvex::ops;

// Flood fill from each unlabelled pixel in raster order: numbers regions in
// the order of their first pixels.
std::vector<uint32_t> flood_labels(const std::vector<int>& v, const std::vector<bool>& part, int64_t cols,
                                   int64_t rows, bool eight) {
  std::vector<uint32_t> out(v.size(), ops::kNoRegion);
  uint32_t next = 0;
  for (int64_t start = 0; start < cols * rows; ++start) {
    if (!part[start] || out[start] != ops::kNoRegion) continue;
    std::deque<int64_t> todo{start};
    out[start] = next;
    while (!todo.empty()) {
      const int64_t i = todo.front();
      todo.pop_front();
      const int64_t x = i % cols, y = i / cols;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
          const int64_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
          const int64_t j = ny * cols + nx;
          if (part[j] && out[j] == ops::kNoRegion && v[j] == v[i]) {
            out[j] = next;
            todo.push_back(j);
          }
        }
    }
    ++next;
  }
  return out;
}

TEST(LabelRegions, StripsGiveTheSameRegionsAndNumbersAsAFloodFill) {
  std::mt19937 rng(7);
  struct Shape {
    int64_t cols, rows;
  };
  for (const Shape s : {Shape{1, 1}, Shape{9, 1}, Shape{1, 9}, Shape{17, 13}, Shape{33, 40}})
    for (const int64_t strip_rows : {1, 2, 3, 5, 64})
      for (const bool eight : {false, true}) {
        const size_t n = static_cast<size_t>(s.cols * s.rows);
        std::vector<int> v(n);
        std::vector<bool> part(n);
        for (size_t i = 0; i < n; ++i) {
          v[i] = static_cast<int>(rng() % 3);
          part[i] = rng() % 5 != 0;
        }
        const auto got = ops::label_regions_in_strips([&](size_t i) { return v[i]; },
                                                      [&](size_t i) { return static_cast<bool>(part[i]); }, s.cols,
                                                      s.rows, eight, strip_rows);
        ASSERT_TRUE(got.ok());
        const auto want = flood_labels(v, part, s.cols, s.rows, eight);
        EXPECT_EQ(got.value().labels, want) << s.cols << "x" << s.rows << " strips of " << strip_rows
                                            << (eight ? " 8-connected" : " 4-connected");
        uint32_t count = 0;
        for (uint32_t l : want)
          if (l != ops::kNoRegion) count = std::max(count, l + 1);
        EXPECT_EQ(got.value().count, count);
      }
}

// A comb whose teeth start in different strips and meet only in the last row:
// one region, joined across every strip boundary, numbered from its first
// pixel; the gaps between the teeth form regions that start later.
TEST(LabelRegions, JoinsARegionAcrossEveryStrip) {
  const int64_t cols = 9, rows = 12;
  std::vector<int> v(static_cast<size_t>(cols * rows), 0);
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) v[static_cast<size_t>(y * cols + x)] = (x % 2 == 0 || y == rows - 1) ? 1 : 2;
  for (const bool eight : {false, true}) {
    const auto got = ops::label_regions_in_strips([&](size_t i) { return v[i]; }, [](size_t) { return true; }, cols,
                                                  rows, eight, 2);
    ASSERT_TRUE(got.ok());
    const auto& labels = got.value().labels;
    EXPECT_EQ(labels[0], 0u);
    EXPECT_EQ(labels[1], 1u);
    EXPECT_EQ(labels[static_cast<size_t>(rows * cols - 1)], 0u);
    // 4-connected, the four gaps are separate; 8-connected, a gap touches its
    // teeth's neighbours diagonally only through value-1 cells, so they stay apart.
    EXPECT_EQ(got.value().count, 5u);
  }
}

}  // namespace

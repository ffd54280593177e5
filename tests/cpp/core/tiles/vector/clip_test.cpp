#include "core/tiles/vector/clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace gorvex::tiles::clip {
namespace {

const Rect kR{0, 0, 10, 10};

using Pts = std::vector<Pt>;

TEST(ClipPerimeter, PositionsAndTies) {
  const std::vector<std::pair<Pt, double>> cases = {
      {{5, 0}, 0.5}, {{10, 5}, 1.5}, {{5, 10}, 2.5}, {{0, 5}, 3.5},
      {{0, 0}, 0},   {{10, 10}, 2},  {{0, 10}, 3},   {{5, -3}, 0.5},
  };
  for (const auto& [p, want] : cases) EXPECT_DOUBLE_EQ(perimeter_pos(kR, p), want) << p.x << "," << p.y;
  // A degenerate rectangle divides safely.
  EXPECT_TRUE(std::isfinite(perimeter_pos(Rect{1, 1, 1, 1}, {1, 1})));
}

TEST(ClipSegment, Cases) {
  auto s = clip_segment({-5, 5}, {15, 5}, kR);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->p, (Pt{0, 5}));
  EXPECT_EQ(s->q, (Pt{10, 5}));
  EXPECT_TRUE(s->left);
  auto along = clip_segment({0, 2}, {0, 8}, kR);  // along a side: kept whole
  ASSERT_TRUE(along);
  EXPECT_EQ(along->p, (Pt{0, 2}));
  EXPECT_EQ(along->q, (Pt{0, 8}));
  EXPECT_FALSE(along->left);
  auto touch = clip_segment({10, 10}, {15, 15}, kR);  // touching in one point
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->p, touch->q);
  EXPECT_FALSE(clip_segment({-5, -5}, {-1, 20}, kR));
}

TEST(ClipPolygon, TableOfCases) {
  struct Case {
    const char* what;
    std::vector<Ring> rings;
    std::vector<std::vector<Pts>> want;
  };
  const std::vector<Case> cases = {
      {"clockwise ring inside comes back reversed and closed",
       {{{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}}},
       {{{{4, 2}, {4, 4}, {2, 4}, {2, 2}, {4, 2}}}}},
      {"square over the corner",
       {{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}},
       {{{{5, 0}, {5, 5}, {0, 5}, {0, 0}, {5, 0}}}}},
      {"U shape leaving through the top",
       {{{2, 2}, {8, 2}, {8, 15}, {6, 15}, {6, 5}, {4, 5}, {4, 15}, {2, 15}}},
       {{{{6, 10}, {6, 5}, {4, 5}, {4, 10}, {2, 10}, {2, 2}, {8, 2}, {8, 10}, {6, 10}}}}},
      {"exterior containing the rectangle",
       {{{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}},
       {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}}},
      {"...with a hole wholly inside",
       {{{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}, {{4, 4}, {6, 4}, {6, 6}, {4, 6}}},
       {{{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{4, 6}, {6, 6}, {6, 4}, {4, 4}, {4, 6}}}}},
      {"...with a hole containing the rectangle",
       {{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}}, {{-2, -2}, {12, -2}, {12, 12}, {-2, 12}}},
       {}},
      {"...with a hole crossing the right side",
       {{{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}, {{8, 4}, {12, 4}, {12, 6}, {8, 6}}},
       {{{{10, 4}, {8, 4}, {8, 6}, {10, 6}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 4}}}}},
      {"polygon wholly outside", {{{20, 20}, {30, 20}, {30, 30}}}, {}},
      {"fewer than 3 distinct points", {{{1, 1}, {1, 1}, {2, 2}}}, {}},
  };
  for (const auto& c : cases) {
    const auto got = clip_polygon(c.rings, kR);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].size(), c.want[i].size()) << c.what;
      for (size_t r = 0; r < got[i].size(); ++r) EXPECT_EQ(got[i][r], c.want[i][r]) << c.what << " ring " << r;
    }
  }
}

TEST(ClipLine, TableOfCases) {
  struct Case {
    Pts line;
    std::vector<Pts> want;
  };
  const std::vector<Case> cases = {
      {{{-5, 5}, {15, 5}}, {{{0, 5}, {10, 5}}}},
      {{{-5, 5}, {5, 5}, {5, 15}, {7, 15}, {7, 5}, {15, 5}}, {{{0, 5}, {5, 5}, {5, 10}}, {{7, 10}, {7, 5}, {10, 5}}}},
      {{{10, 10}, {15, 15}}, {}},        // starts at the corner and leaves
      {{{5, 15}, {15, 5}}, {}},          // crosses only at the corner
      {{{10, 0}, {10, 10}}, {{{10, 0}, {10, 10}}}},  // on the east edge
      {{{3, 3}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_line(c.line, kR), c.want) << c.line.size();
}

TEST(ClipSimplify, DouglasPeucker) {
  const Pts bump = {{0, 0}, {1, 0.1}, {2, 0}};
  EXPECT_EQ(simplify(bump, 0.2), (Pts{{0, 0}, {2, 0}}));
  EXPECT_EQ(simplify(bump, 0.05), bump);
  EXPECT_EQ(simplify(bump, 0), bump);
  EXPECT_EQ(simplify(Pts{{0, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}}, 0.5), (Pts{{0, 0}, {2, 0}, {0, 0}}));
}

TEST(ClipBox, IgnoresNaN) {
  EXPECT_FALSE(bbox(std::vector<Line>{}));
  auto b = bbox(std::vector<Line>{{{1, 5}, {3, 2}}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->xmin, 1);
  EXPECT_EQ(b->ymin, 2);
  EXPECT_EQ(b->xmax, 3);
  EXPECT_EQ(b->ymax, 5);
  auto n = bbox(std::vector<Line>{{{NAN, 5}, {3, NAN}, {4, 1}}});
  ASSERT_TRUE(n);
  EXPECT_EQ(n->xmin, 3);
  EXPECT_EQ(n->xmax, 4);
  EXPECT_EQ(n->ymin, 1);
  EXPECT_EQ(n->ymax, 5);
}

}  // namespace
}  // namespace gorvex::tiles::clip

#include <gtest/gtest.h>

#include "vector_lib/ring_assembly.h"

namespace {

using kxvector::polygons_from_rings;
using kxvector::Coord;
using kxvector::Geometry;
using Ring = std::vector<Coord>;

Ring square(double x0, double y0, double size, bool closed = false) {
  Ring r = {Coord::xy(x0, y0), Coord::xy(x0 + size, y0), Coord::xy(x0 + size, y0 + size), Coord::xy(x0, y0 + size)};
  if (closed) r.push_back(r.front());
  return r;
}

TEST(PolygonsFromRings, GivesNothingWithoutUsableRings) {
  EXPECT_FALSE(polygons_from_rings({}).has_value());
  EXPECT_FALSE(polygons_from_rings({{Coord::xy(0, 0)}, {Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(0, 0)}}));
}

TEST(PolygonsFromRings, SingleSquareClosedOrNotIsAPolygonOfFourPoints) {
  for (bool closed : {false, true}) {
    auto g = polygons_from_rings({square(0, 0, 1, closed)});
    ASSERT_TRUE(g && g->is<kxvector::Polygon>());
    EXPECT_EQ(g->as<kxvector::Polygon>().exterior, square(0, 0, 1));
    EXPECT_TRUE(g->as<kxvector::Polygon>().interiors.empty());
  }
  // Only exact equality closes a ring: a last point off by a hair stays.
  Ring almost = square(0, 0, 1);
  almost.push_back(Coord::xy(1e-12, 0));
  auto g = polygons_from_rings({almost});
  EXPECT_EQ(g->as<kxvector::Polygon>().exterior.size(), 5u);
}

TEST(PolygonsFromRings, AssignsHolesByNestingInAnyOrder) {
  auto want = Geometry(kxvector::Polygon{square(0, 0, 10), {square(2, 2, 2)}});
  EXPECT_EQ(polygons_from_rings({square(0, 0, 10), square(2, 2, 2)}), want);
  EXPECT_EQ(polygons_from_rings({square(2, 2, 2), square(0, 0, 10)}), want);

  auto two = polygons_from_rings({square(0, 0, 1), square(5, 5, 1)});
  ASSERT_TRUE(two && two->is<kxvector::MultiPolygon>());
  EXPECT_EQ(two->as<kxvector::MultiPolygon>().polygons[1].exterior, square(5, 5, 1));

  // A > B > C > D: A and C outer, B in A, D in C (the smallest outer around it).
  auto nested = polygons_from_rings({square(6, 6, 1), square(0, 0, 20), square(4, 4, 5), square(2, 2, 10)});
  ASSERT_TRUE(nested && nested->is<kxvector::MultiPolygon>());
  const auto& polys = nested->as<kxvector::MultiPolygon>().polygons;
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0].exterior, square(0, 0, 20));
  EXPECT_EQ(polys[0].interiors, std::vector<Ring>{square(2, 2, 10)});
  EXPECT_EQ(polys[1].exterior, square(4, 4, 5));
  EXPECT_EQ(polys[1].interiors, std::vector<Ring>{square(6, 6, 1)});
}

TEST(PolygonsFromRings, JudgesBoundaryTouchesByTheNextPoint) {
  // The inner ring starts on the outer ring's left edge; its next point decides.
  Ring touching = {Coord::xy(0, 2), Coord::xy(3, 2), Coord::xy(3, 4), Coord::xy(1, 4)};
  auto g = polygons_from_rings({square(0, 0, 10), touching});
  ASSERT_TRUE(g && g->is<kxvector::Polygon>());
  EXPECT_EQ(g->as<kxvector::Polygon>().interiors.size(), 1u);

  // Identical rings are not inside each other: two outer rings.
  auto same = polygons_from_rings({square(0, 0, 1), square(0, 0, 1)});
  ASSERT_TRUE(same && same->is<kxvector::MultiPolygon>());
  EXPECT_EQ(same->as<kxvector::MultiPolygon>().polygons.size(), 2u);
}

TEST(PolygonsFromRings, DropsOddDepthRingsThatNoOuterRingHolds) {
  // Two crossing rings: each has its first point inside the other, so both
  // have depth 1 and there is no outer ring at all.
  Ring a = {Coord::xy(1, 1), Coord::xy(-5, -5), Coord::xy(5, -5)};
  Ring b = {Coord::xy(0, -1), Coord::xy(5, 5), Coord::xy(-5, 5)};
  EXPECT_FALSE(polygons_from_rings({a, b}).has_value());
}

}  // namespace

#include "vector_lib/antimeridian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/test_support.h"

namespace kxvector::reproject {
namespace {

using testing::xy;
using testing::xyz;
using Line = std::vector<Coord>;

TEST(SplitLine, CasesAtTheAntimeridian) {
  struct Case {
    const char* name;
    Line line;
    std::vector<Line> parts;
  };
  const std::vector<Case> cases = {
      {"eastward crossing", {xy(170, 0), xy(-170, 10)}, {{xy(170, 0), xy(180, 5)}, {xy(-180, 5), xy(-170, 10)}}},
      {"westward crossing", {xy(-170, 10), xy(170, 0)}, {{xy(-170, 10), xy(-180, 5)}, {xy(180, 5), xy(170, 0)}}},
      {"no crossing", {xy(10, 0), xy(20, 0)}, {{xy(10, 0), xy(20, 0)}}},
      {"touching 180 does not split", {xy(170, 0), xy(180, 5)}, {{xy(170, 0), xy(180, 5)}}},
      {"single point", {xy(179, 1)}, {{xy(179, 1)}}},
      {"empty", {}, {{}}},
      {"two crossings",
       {xy(170, 0), xy(-170, 0), xy(170, 10)},
       {{xy(170, 0), xy(180, 0)}, {xy(-180, 0), xy(-170, 0), xy(-180, 5)}, {xy(180, 5), xy(170, 10)}}},
      {"z interpolated where both ends have it", {xyz(170, 0, 0), xyz(-170, 10, 100)},
       {{xyz(170, 0, 0), xyz(180, 5, 50)}, {xyz(-180, 5, 50), xyz(-170, 10, 100)}}},
      {"z dropped at the cut when one end lacks it", {xyz(170, 0, 1), xy(-170, 10)},
       {{xyz(170, 0, 1), xy(180, 5)}, {xy(-180, 5), xy(-170, 10)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_linestring_at_antimeridian(c.line), c.parts);
  }
}

TEST(SplitLine, NonFiniteLongitudesDoNotHang) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto parts = split_linestring_at_antimeridian(Line{xy(0, 0), xy(inf, 1), xy(nan, 2), xy(1e300, 3)});
  EXPECT_FALSE(parts.empty());
}

const Line kSquare{xy(170, -10), xy(-170, -10), xy(-170, 10), xy(170, 10), xy(170, -10)};

TEST(SplitPolygon, SquareAcrossTheAntimeridianBecomesTwoPolygons) {
  auto r = split_polygon_if_needed(kSquare, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Geometry expected(MultiPolygon{{
      Polygon{{xy(180, -10), xy(180, 10), xy(170, 10), xy(170, -10)}, {}},
      Polygon{{xy(-180, -10), xy(-170, -10), xy(-170, 10), xy(-180, 10)}, {}},
  }});
  EXPECT_EQ(*r, expected);
}

TEST(SplitPolygon, HoleGoesToThePieceHoldingItsVertexMean) {
  const Ring hole{xy(-177, -2), xy(-173, -2), xy(-173, 2), xy(-177, 2), xy(-177, -2)};
  auto r = split_polygon_if_needed(kSquare, std::vector<Ring>{hole});
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& polys = r->as<MultiPolygon>().polygons;
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_TRUE(polys[0].interiors.empty());
  EXPECT_EQ(polys[1].interiors, std::vector<Ring>{hole});
}

TEST(SplitPolygon, HoleCrossingTheCutIsSplitBetweenPieces) {
  const Ring hole{xy(175, -2), xy(-175, -2), xy(-175, 2), xy(175, 2)};
  auto r = split_polygon_if_needed(kSquare, std::vector<Ring>{hole});
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& polys = r->as<MultiPolygon>().polygons;
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0].interiors, (std::vector<Ring>{{xy(180, -2), xy(180, 2), xy(175, 2), xy(175, -2)}}));
  EXPECT_EQ(polys[1].interiors, (std::vector<Ring>{{xy(-180, -2), xy(-175, -2), xy(-175, 2), xy(-180, 2)}}));
}

TEST(SplitPolygon, UnassignableAndEmptyHolesFail) {
  const Ring far_hole{xy(-1, 49), xy(1, 49), xy(1, 51), xy(-1, 51)};
  auto r = split_polygon_if_needed(kSquare, std::vector<Ring>{far_hole});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::Projection);
  EXPECT_EQ(r.error().text(),
            "Projection error: unable to assign polygon hole during antimeridian split; use NormalizeLon180 or "
            "feature failure policy");

  auto e = split_polygon_if_needed(kSquare, std::vector<Ring>{Ring{}});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "Projection error: invalid polygon hole during antimeridian split");
}

// shapely cuts each polygon (given in unwrapped longitudes, past 180) by the
// boxes west and east of 180 and moves the east part back by 360; our split
// of the wrapped polygon must cover the same area, holes included. The holes
// below are U-shaped around a notch of their exterior: the mean of their
// vertices lies in the notch, outside the polygon.
constexpr const char* kSplitOracle = R"(
import sys
try:
    import shapely
    from shapely import affinity
    from shapely.geometry import box
except ImportError:
    sys.exit(77)
bad = []
for n, line in enumerate(open(sys.argv[1])):
    ours_hex, given_hex = line.split()
    ours, given = shapely.from_wkb(bytes.fromhex(ours_hex)), shapely.from_wkb(bytes.fromhex(given_hex))
    west = given.intersection(box(-360, -90, 180, 90))
    east = affinity.translate(given.intersection(box(180, -90, 540, 90)), xoff=-360)
    want = west.union(east)
    if abs(ours.area - want.area) > 1e-9 or ours.symmetric_difference(want).area > 1e-9:
        bad.append("%d: ours %.9g, shapely %.9g" % (n, ours.area, want.area))
print("OK" if not bad else "; ".join(bad))
)";

TEST(SplitPolygon, HolesGoToTheirPartAsShapelyCutsThem) {
  if (!gorvex_test::python_can_import("shapely")) GORVEX_ORACLE_SKIP() << "python3 with shapely is not available";
  struct Case {
    const char* name;
    Ring exterior;  // unwrapped: longitudes past 180 go on eastward
    std::vector<Ring> holes;
  };
  const std::vector<Case> cases = {
      {"U hole east of 180 around a notch of the exterior (vertex mean 190, 0.5 in the notch)",
       {xy(170, -10), xy(200, -10), xy(200, 10), xy(195, 10), xy(195, 0), xy(185, 0), xy(185, 10), xy(170, 10)},
       {{xy(181, -8), xy(199, -8), xy(199, 8), xy(197, 8), xy(197, -6), xy(183, -6), xy(183, 8), xy(181, 8)}}},
      {"U hole west of 180 around a notch (vertex mean 170, 0.5 in the notch)",
       {xy(160, -10), xy(190, -10), xy(190, 10), xy(175, 10), xy(175, 0), xy(165, 0), xy(165, 10), xy(160, 10)},
       {{xy(161, -8), xy(179, -8), xy(179, 8), xy(177, 8), xy(177, -6), xy(163, -6), xy(163, 8), xy(161, 8)}}},
      {"U hole across 180 and a square hole east",
       {xy(170, -10), xy(190, -10), xy(190, 10), xy(170, 10)},
       {{xy(175, -5), xy(185, -5), xy(185, 5), xy(183, 5), xy(183, -3), xy(177, -3), xy(177, 5), xy(175, 5)},
        {xy(186, 6), xy(188, 6), xy(188, 8), xy(186, 8)}}},
  };
  gorvex_test::TempDir dir("antimeridian-oracle");
  ASSERT_TRUE(dir.ok());
  auto wrapped = [](Ring r) {
    for (Coord& c : r) c.x = wrap_longitude(c.x);
    return r;
  };
  std::string lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Ring> holes;
    for (const Ring& h : c.holes) holes.push_back(wrapped(h));
    auto r = split_polygon_if_needed(wrapped(c.exterior), holes);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_TRUE(r->is<MultiPolygon>());
    lines += testing::to_hex(r->to_wkb()) + " " + testing::to_hex(Geometry::polygon(c.exterior, c.holes).to_wkb()) +
             "\n";
  }
  const std::string path = dir.write("cases.txt", lines);
  const auto run = gorvex_test::run_python_code(kSplitOracle, {path}, {.timeout_s = 120, .output_cap = 1 << 16});
  if (!run.started || run.exit_code == 77) GORVEX_ORACLE_SKIP() << "python3 with shapely is not available";
  EXPECT_EQ(run.out, "OK\n");
}

TEST(SplitPolygon, PolygonsNotSpanningComeBackUnchanged) {
  const Ring open{xy(0, 0), xy(10, 0), xy(10, 10)};
  const Ring closed{xy(0, 0), xy(10, 0), xy(10, 10), xy(0, 0)};
  const std::vector<Ring> holes{{xy(1, 1), xy(2, 1), xy(2, 2)}, {}};
  for (const Ring& ext : {open, closed, Ring{xy(170, 0)}, Ring{}}) {
    auto r = split_polygon_if_needed(ext, holes);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, Geometry(Polygon{ext, holes})) << "holes, even an empty one, are kept when nothing splits";
  }
}

TEST(SplitRing, UnwrapsAndClipsBothDirections) {
  // Crossing westward first: the unwrapped ring dips below -180.
  const Ring west{xy(-170, -10), xy(170, -10), xy(170, 10), xy(-170, 10)};
  auto pieces = split_simple_ring_at_antimeridian(west);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (Ring{xy(-180, -10), xy(-180, 10), xy(-170, 10), xy(-170, -10)}));
  EXPECT_EQ(pieces[1], (Ring{xy(180, -10), xy(170, -10), xy(170, 10), xy(180, 10)}));
  // A ring inside the range comes back as the input, closing point and all.
  const Ring inside{xy(0, 0), xy(1, 0), xy(1, 1), xy(0, 0)};
  EXPECT_EQ(split_simple_ring_at_antimeridian(inside), std::vector<Ring>{inside});
  EXPECT_EQ(split_simple_ring_at_antimeridian(Ring{xy(170, 0), xy(-170, 0)}),
            (std::vector<Ring>{{xy(170, 0), xy(-170, 0)}}));
}

TEST(SplitRing, HugeLongitudesUnwrapWithoutSpinning) {
  const Ring r{xy(0, 0), xy(1e300, 0), xy(1, 1), xy(std::numeric_limits<double>::infinity(), 2)};
  (void)split_simple_ring_at_antimeridian(r);  // must return; the result is unspecified garbage-in
  SUCCEED();
}

TEST(ClipRing, KeepsTheChosenSideWithInterpolatedZ) {
  const Ring r{xyz(0, 0, 0), xyz(4, 0, 40), xyz(4, 4, 40), xyz(0, 4, 0)};
  auto left = clip_ring_against_vertical(r, ClipSide::Left, 1);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], (Ring{xyz(1, 0, 10), xyz(1, 4, 10), xyz(0, 4, 0), xyz(0, 0, 0)}));
  auto right = clip_ring_against_vertical(r, ClipSide::Right, 1);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0], (Ring{xyz(1, 0, 10), xyz(4, 0, 40), xyz(4, 4, 40), xyz(1, 4, 10)}));
  EXPECT_TRUE(clip_ring_against_vertical(r, ClipSide::Left, -1).empty()) << "nothing on the kept side";
  EXPECT_TRUE(clip_ring_against_vertical(Ring{xy(0, 0), xy(1, 1)}, ClipSide::Left, 5).empty());
  // Clipped output is deduplicated; fewer than 3 left means no ring.
  EXPECT_TRUE(clip_ring_against_vertical(Ring{xy(1, 0), xy(2, 0), xy(2, 1), xy(1, 0)}, ClipSide::Left, 1).empty());
}

TEST(Dedup, ToleranceOnXYExactOnZAndM) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Line l{xyz(0, 0, 1), xyz(0, 0, 2), xyz(1e-13, 1e-13, 2), xyz(1, 1, nan), xyz(1, 1, nan),
         Coord::xym(2, 2, 5), Coord::xym(2, 2, 5), xy(2, 2), xy(2 + 2e-12, 2), xy(0, 0)};
  dedup_consecutive(l);
  const Line expected{xyz(0, 0, 1), xyz(0, 0, 2), xyz(1, 1, nan), xyz(1, 1, nan), Coord::xym(2, 2, 5),
                      xy(2, 2), xy(2 + 2e-12, 2), xy(0, 0)};
  ASSERT_EQ(l.size(), expected.size());
  EXPECT_EQ(l[1], xyz(0, 0, 2)) << "differs only in z: kept; 1e-13 away with equal z: removed";
  EXPECT_TRUE(std::isnan(*l[3].z)) << "NaN z is never equal, so both are kept";
  EXPECT_EQ(l[5], xy(2, 2)) << "absent m differs from m = 5";
  EXPECT_EQ(l[6], xy(2 + 2e-12, 2)) << "2e-12 apart is not a duplicate";
  EXPECT_EQ(l[7], xy(0, 0)) << "first and last are not compared";
  Line empty;
  dedup_consecutive(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(PointInRing, EvenOddWithClosingEdge) {
  const Ring open{xy(0, 0), xy(10, 0), xy(10, 10), xy(0, 10)};
  const Ring closed{xy(0, 0), xy(10, 0), xy(10, 10), xy(0, 10), xy(0, 0)};
  const Ring u{xy(0, 0), xy(9, 0), xy(9, 9), xy(6, 9), xy(6, 3), xy(3, 3), xy(3, 9), xy(0, 9)};
  struct Case {
    double x, y;
    const Ring* ring;
    bool inside;
  };
  const std::vector<Case> cases = {
      {5, 5, &open, true}, {5, 5, &closed, true}, {-1, 5, &open, false}, {11, 5, &closed, false},
      {4.5, 6, &u, false}, {1.5, 6, &u, true},   {7.5, 6, &u, true},     {4.5, 1, &u, true},
  };
  for (const auto& c : cases) EXPECT_EQ(point_in_ring(c.x, c.y, *c.ring), c.inside) << c.x << "," << c.y;
  EXPECT_FALSE(point_in_ring(0.1, 0.1, Ring{xy(0, 0), xy(1, 0)}));
}

TEST(WrapLongitude, FoldsIntoHalfOpenRange) {
  const std::vector<std::pair<double, double>> cases = {
      {190, -170}, {-190, 170}, {180, 180}, {-180, -180}, {540, 180}, {-540, -180}, {725, 5}, {0, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(wrap_longitude(in), out) << in;
}

}  // namespace
}  // namespace kxvector::reproject

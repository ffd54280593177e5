#include "projection_lib/reproject/geometry_reproject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "projection_lib/crs.h"

namespace kxvector::reproject {
namespace {

Coord xy(double x, double y) { return Coord::xy(x, y); }

std::vector<double> xs(const std::vector<Coord>& cs) {
  std::vector<double> out;
  for (const Coord& c : cs) out.push_back(c.x);
  return out;
}

TEST(DensifyCoords, InsertsEvenlySpacedPointsPerSegment) {
  const std::vector<Coord> line{xy(0, 0), xy(10, 0)};
  struct Row {
    std::optional<double> max;
    std::vector<double> expected_x;
  };
  const Row rows[] = {
      {3.0, {0, 2.5, 5, 7.5, 10}},  // ceil(10/3) = 4 -> 3 inner points
      {10.0, {0, 10}},              // no longer than the maximum
      {25.0, {0, 10}},
      {std::nullopt, {0, 10}},
  };
  for (const Row& r : rows) {
    auto out = densify_coords(line, r.max);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(xs(out.value()), r.expected_x) << (r.max ? *r.max : -1);
  }
  auto single = densify_coords(std::vector<Coord>{xy(1, 2)}, 0.5);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single.value(), std::vector<Coord>{xy(1, 2)});
  // A zero-length segment gets nothing.
  auto repeated = densify_coords(std::vector<Coord>{xy(1, 1), xy(1, 1), xy(1, 3)}, 1.0);
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated.value(), (std::vector<Coord>{xy(1, 1), xy(1, 1), xy(1, 2), xy(1, 3)}));
}

TEST(DensifyCoords, InterpolatesZAndMOnlyWhenBothEndsCarryThem) {
  auto both = densify_coords(std::vector<Coord>{Coord::xyzm(0, 0, 10, 1), Coord::xyzm(4, 0, 20, 3)}, 2.0);
  ASSERT_TRUE(both.ok());
  ASSERT_EQ(both.value().size(), 3u);
  EXPECT_EQ(both.value()[1], Coord::xyzm(2, 0, 15, 2));

  auto one = densify_coords(std::vector<Coord>{Coord::xyz(0, 0, 10), xy(4, 0)}, 2.0);
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one.value().size(), 3u);
  EXPECT_FALSE(one.value()[1].z.has_value());
  EXPECT_EQ(one.value()[0].z, 10.0);  // original vertices keep theirs
}

TEST(DensifyRingCoords, ClosedRingStaysClosedAndOpenRingGetsClosingSide) {
  const std::vector<Coord> closed{xy(0, 0), xy(10, 0), xy(10, 10), xy(0, 10), xy(0, 0)};
  auto c = densify_ring_coords(closed, 4.0);  // ceil(10/4) = 3 -> 2 points per side
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().size(), 5u + 8u);
  EXPECT_EQ(c.value().front(), xy(0, 0));
  EXPECT_EQ(c.value().back(), xy(0, 0));
  EXPECT_NEAR(c.value()[1].x, 10.0 / 3, 1e-12);

  const std::vector<Coord> open{xy(0, 0), xy(10, 0), xy(10, 10), xy(0, 10)};
  auto o = densify_ring_coords(open, 4.0);
  ASSERT_TRUE(o.ok());
  ASSERT_EQ(o.value().size(), 4u + 8u);
  EXPECT_EQ(o.value()[9], xy(0, 10));  // fourth vertex, then the closing side's points
  EXPECT_NEAR(o.value()[10].y, 20.0 / 3, 1e-12);
  EXPECT_NEAR(o.value()[11].y, 10.0 / 3, 1e-12);
  EXPECT_NE(o.value().back(), xy(0, 0));

  auto two = densify_ring_coords(std::vector<Coord>{xy(0, 0), xy(100, 0)}, 1.0);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value().size(), 2u);
}

TEST(DensifyCoords, RefusesHugeRequestsInsteadOfExhaustingMemory) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::vector<Coord> line;
    double max;
    bool ok;
  };
  const Row rows[] = {
      {{xy(0, 0), xy(1e300, 0)}, 1.0, false},
      {{xy(0, 0), xy(inf, 0)}, 1.0, false},
      {{xy(-1e308, 0), xy(1e308, 0)}, 1e-300, false},
      {{xy(0, 0), xy(1, 0)}, 1e-12, false},
      {{xy(0, 0), xy(nan, 0)}, 1.0, true},  // NaN length inserts nothing
      {{xy(0, 0), xy(1000, 0)}, 1.0, true},
  };
  for (const Row& r : rows) {
    auto line = densify_coords(r.line, r.max);
    auto ring = densify_ring_coords(std::vector<Coord>{r.line[0], r.line[1], xy(0, 1)}, r.max);
    EXPECT_EQ(line.ok(), r.ok) << r.line[1].x;
    EXPECT_EQ(ring.ok(), r.ok) << r.line[1].x;
    if (!line.ok()) EXPECT_EQ(line.error().kind(), GeoError::Kind::Projection);
  }
}

Geometry square_with_hole(bool ccw_exterior, bool ccw_hole, Coord hole_shift = xy(0, 0)) {
  Ring ext{xy(0, 0), xy(10, 0), xy(10, 10), xy(0, 10), xy(0, 0)};
  Ring hole{xy(2, 2), xy(4, 2), xy(4, 4), xy(2, 4), xy(2, 2)};
  for (Coord& c : hole) {
    c.x += hole_shift.x;
    c.y += hole_shift.y;
  }
  if (!ccw_exterior) std::reverse(ext.begin(), ext.end());
  if (!ccw_hole) std::reverse(hole.begin(), hole.end());
  return Geometry::polygon(ext, {hole});
}

TEST(EnforceTopology, ValidateAndOrientReorientsRingsValidateLeavesThem) {
  const Geometry cw_ext_ccw_hole = square_with_hole(false, true);
  auto validated = enforce_topology_on_geometry(cw_ext_ccw_hole, TopologyPolicy::Validate);
  ASSERT_TRUE(validated.ok());
  EXPECT_EQ(validated.value(), cw_ext_ccw_hole);

  auto oriented = enforce_topology_on_geometry(cw_ext_ccw_hole, TopologyPolicy::ValidateAndOrient);
  ASSERT_TRUE(oriented.ok());
  EXPECT_EQ(oriented.value(), square_with_hole(true, false));

  // Already-correct rings, and a MultiPolygon inside a collection.
  const Geometry good = square_with_hole(true, false);
  Geometry nested = GeometryCollection{{MultiPolygon{{cw_ext_ccw_hole.as<Polygon>()}}, Geometry::point(1, 1)}};
  auto nested_out = enforce_topology_on_geometry(nested, TopologyPolicy::ValidateAndOrient);
  ASSERT_TRUE(nested_out.ok());
  EXPECT_EQ(nested_out.value().as<GeometryCollection>().geometries[0].as<MultiPolygon>().polygons[0],
            good.as<Polygon>());
}

TEST(EnforceTopology, RejectsShortRingsAndOutsideHolesUnlessOff) {
  const char* kExterior = "polygon exterior ring has fewer than 3 vertices";
  const char* kInterior = "polygon interior ring has fewer than 3 vertices";
  const char* kOutside = "polygon interior ring lies outside exterior ring";
  struct Row {
    Geometry geometry;
    const char* message;
  };
  const Row rows[] = {
      {Geometry::polygon({xy(0, 0), xy(1, 1)}), kExterior},
      {Geometry::polygon({xy(0, 0), xy(5, 0), xy(0, 5)}, {{xy(1, 1), xy(2, 1)}}), kInterior},
      {square_with_hole(true, false, xy(20, 0)), kOutside},
      {MultiPolygon{{square_with_hole(true, false).as<Polygon>(), square_with_hole(true, false, xy(0, 30)).as<Polygon>()}},
       kOutside},
  };
  for (const Row& r : rows) {
    for (TopologyPolicy p : {TopologyPolicy::Validate, TopologyPolicy::ValidateAndOrient}) {
      auto out = enforce_topology_on_geometry(r.geometry, p);
      ASSERT_FALSE(out.ok()) << r.message;
      EXPECT_EQ(out.error().kind(), GeoError::Kind::Projection);
      EXPECT_EQ(out.error().message(), r.message);
    }
    auto off = enforce_topology_on_geometry(r.geometry, TopologyPolicy::Off);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off.value(), r.geometry);
  }
  // A one-point exterior passes untouched under Off.
  const Geometry dot = Geometry::polygon({xy(3, 3)});
  EXPECT_EQ(enforce_topology_on_geometry(dot, TopologyPolicy::Off).value(), dot);
}

// Hole placements with the validity shapely (GEOS) gives each polygon: the
// check must accept every valid one and refuse the holes that leave the shell.
TEST(EnforceTopology, HolesAreJudgedByTheirVerticesAsGeosJudgesThem) {
  // A U-shaped shell (notch between x 3 and 7 above y 3).
  const Ring u{xy(0, 0), xy(10, 0), xy(10, 10), xy(7, 10), xy(7, 3), xy(3, 3), xy(3, 10), xy(0, 10), xy(0, 0)};
  struct Row {
    const char* what;
    Ring hole;
    bool valid;  // shapely.is_valid of the polygon
  };
  const Row rows[] = {
      // The mean of its vertices, (5, 5.25), lies in the notch; the hole does not.
      {"U-shaped hole in the U", {xy(1, 1), xy(9, 1), xy(9, 9), xy(8, 9), xy(8, 2), xy(2, 2), xy(2, 9), xy(1, 9), xy(1, 1)},
       true},
      {"square hole in the left arm", {xy(1, 4), xy(2, 4), xy(2, 5), xy(1, 5), xy(1, 4)}, true},
      {"hole touching the shell at one vertex", {xy(0, 5), xy(2, 4), xy(2, 6), xy(0, 5)}, true},
      {"hole in the notch", {xy(4, 5), xy(6, 5), xy(6, 7), xy(4, 7), xy(4, 5)}, false},
      {"hole reaching out of the shell", {xy(1, 1), xy(12, 1), xy(12, 2), xy(1, 2), xy(1, 1)}, false},
  };
  for (const Row& r : rows) {
    for (TopologyPolicy p : {TopologyPolicy::Validate, TopologyPolicy::ValidateAndOrient}) {
      auto out = enforce_topology_on_geometry(Geometry::polygon(u, {r.hole}), p);
      EXPECT_EQ(out.ok(), r.valid) << r.what;
      if (!out.ok()) EXPECT_EQ(out.error().message(), "polygon interior ring lies outside exterior ring") << r.what;
    }
  }
}

class ReprojectGeometry : public ::testing::Test {
 protected:
  kxprojection::Crs wgs84 = kxprojection::Crs::from_epsg(4326).value();
  kxprojection::Crs mercator = kxprojection::Crs::web_mercator();
};

TEST_F(ReprojectGeometry, KeepsKindsDensifiesLinesButNotMultiPoints) {
  ReprojectOptions opts;
  opts.max_segment_length = 1.0;
  const Geometry line = Geometry::line_string({xy(0, 0), xy(3, 0)});
  auto moved = reproject_geometry(line, wgs84, mercator, 3857, opts);
  ASSERT_TRUE(moved.ok());
  ASSERT_TRUE(moved.value().is<LineString>());
  EXPECT_EQ(moved.value().as<LineString>().coords.size(), 4u);

  const Geometry mp = MultiPoint{{xy(0, 0), xy(3, 0)}};
  auto mp_moved = reproject_geometry(mp, wgs84, mercator, 3857, opts);
  ASSERT_TRUE(mp_moved.ok());
  EXPECT_EQ(mp_moved.value().as<MultiPoint>().points.size(), 2u);

  const Geometry poly = Geometry::polygon({xy(0, 0), xy(2, 0), xy(2, 2), xy(0, 0)});
  auto p_moved = reproject_geometry(poly, wgs84, mercator, 3857, opts);
  ASSERT_TRUE(p_moved.ok());
  // Sides 2, 2 and 2.83 get 1, 1 and 2 points; the closing edge is zero length.
  EXPECT_EQ(p_moved.value().as<Polygon>().exterior.size(), 4u + 4u);
}

TEST_F(ReprojectGeometry, CollectionFailsAsAWholeAtItsFirstBadMember) {
  const Geometry gc = GeometryCollection{{Geometry::point(1, 1),
                                          Geometry::line_string({xy(0, 0), xy(std::nan(""), 1)})}};
  auto out = reproject_geometry(gc, wgs84, mercator, 3857, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "coordinate transform failed: non-finite coordinate");
}

TEST_F(ReprojectGeometry, SplitsAtTheAntimeridianOnlyWhenAsked) {
  const Geometry line = Geometry::line_string({xy(170, 0), xy(-170, 10)});
  ReprojectOptions split;
  split.antimeridian_policy = AntimeridianPolicy::SplitAtAntimeridian;
  auto parts = reproject_geometry(line, wgs84, wgs84, 4326, split);
  ASSERT_TRUE(parts.ok());
  ASSERT_TRUE(parts.value().is<MultiLineString>());
  EXPECT_EQ(parts.value().as<MultiLineString>().lines.size(), 2u);
  // Not splitting for any other target, or with a wrapping-only policy.
  ReprojectOptions wrap;
  wrap.antimeridian_policy = AntimeridianPolicy::NormalizeLon180;
  EXPECT_TRUE(reproject_geometry(line, wgs84, wgs84, 4326, wrap).value().is<LineString>());

  const Geometry multi = MultiLineString{{{xy(170, 0), xy(-170, 10)}, {xy(0, 0), xy(1, 1)}}};
  auto mparts = reproject_geometry(multi, wgs84, wgs84, 4326, split);
  ASSERT_TRUE(mparts.ok());
  EXPECT_EQ(mparts.value().as<MultiLineString>().lines.size(), 3u);

  const Geometry poly = Geometry::polygon({xy(170, -10), xy(-170, -10), xy(-170, 10), xy(170, 10)});
  auto ppieces = reproject_geometry(poly, wgs84, wgs84, 4326, split);
  ASSERT_TRUE(ppieces.ok());
  EXPECT_TRUE(ppieces.value().is<MultiPolygon>());
  const Geometry mpoly = MultiPolygon{{poly.as<Polygon>(), Geometry::polygon({xy(0, 0), xy(1, 0), xy(0, 1)}).as<Polygon>()}};
  auto mpieces = reproject_geometry(mpoly, wgs84, wgs84, 4326, split);
  ASSERT_TRUE(mpieces.ok());
  EXPECT_EQ(mpieces.value().as<MultiPolygon>().polygons.size(), 3u);
}

}  // namespace
}  // namespace kxvector::reproject

#include "vector_lib/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vector_lib/test_support.h"

namespace kxvector {
namespace {

using testing::xy;
using testing::xyz;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Coord, EqualityComparesAllPartsAndNaNNeverEqual) {
  EXPECT_EQ(xy(1, 2), xy(1, 2));
  EXPECT_NE(xy(1, 2), xyz(1, 2, 0)) << "absent z differs from z = 0";
  EXPECT_NE(Coord::xym(1, 2, 3), xyz(1, 2, 3)) << "m is not z";
  EXPECT_EQ(Coord::xyzm(1, 2, 3, 4), Coord::xyzm(1, 2, 3, 4));
  EXPECT_NE(xy(kNaN, 0), xy(kNaN, 0));
  EXPECT_NE(xyz(0, 0, kNaN), xyz(0, 0, kNaN));
}

TEST(Geometry, BBoxIsNoneWithoutCoordinates) {
  EXPECT_FALSE(Geometry::line_string({}).bbox());
  EXPECT_FALSE(Geometry(GeometryCollection{}).bbox());
  EXPECT_FALSE(Geometry::polygon({}).bbox());
  EXPECT_FALSE(Geometry(GeometryCollection{{Geometry(MultiPoint{}), Geometry::line_string({})}}).bbox());
}

TEST(Geometry, BBoxSkipsNaNPerAxis) {
  struct Case {
    Geometry g;
    BBox expected;
  };
  const std::vector<Case> cases = {
      {Geometry::point(3, 4), {3, 4, 3, 4}},
      {Geometry::line_string({xy(0, kNaN), xy(2, 5)}), {0, 5, 2, 5}},
      {Geometry::point(kNaN, kNaN), {kInf, kInf, -kInf, -kInf}},
      {Geometry(GeometryCollection{{Geometry::point(-1, 7),
                                    Geometry::polygon({xy(0, 0), xy(4, 0), xy(4, 3)}, {{xyz(9, -2, 100)}})}}),
       {-1, -2, 9, 7}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto b = cases[i].g.bbox();
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, cases[i].expected);
  }
}

TEST(Geometry, AllCoordsInStorageOrder) {
  const Coord a = xy(0, 0), b = xy(1, 0), c = xy(1, 1), d = xy(.2, .2), e = xy(.4, .2), f = xy(.4, .4);
  Geometry poly = Geometry::polygon({a, b, c, a}, {{d, e, f, d}});
  std::vector<Coord> seen;
  for (const Coord* p : poly.all_coords()) seen.push_back(*p);
  EXPECT_EQ(seen, (std::vector<Coord>{a, b, c, a, d, e, f, d}));

  Geometry gc(GeometryCollection{{Geometry(MultiPolygon{{Polygon{{a, b}, {{c}}}, Polygon{{d}, {}}}}),
                                  Geometry(GeometryCollection{{Geometry::point(e)}}),
                                  Geometry(MultiLineString{{{f}, {a, b}}})}});
  seen.clear();
  gc.for_each_coord([&](const Coord& x) { seen.push_back(x); });
  EXPECT_EQ(seen, (std::vector<Coord>{a, b, c, d, e, f, a, b}));
  EXPECT_EQ(gc.coord_count(), 8u);
  EXPECT_EQ(gc.all_coords().size(), 8u);
  EXPECT_EQ(gc.all_coords()[4], &gc.as<GeometryCollection>().geometries[1].as<GeometryCollection>()
                                       .geometries[0].as<Point>().coord)
      << "pointers borrow the geometry rather than copying";
}

TEST(Geometry, MutableWalkEditsInPlace) {
  Geometry g(MultiPoint{{xy(1, 1), xy(2, 2)}});
  g.for_each_coord([](Coord& c) { c.x += 10; });
  EXPECT_EQ(g, Geometry(MultiPoint{{xy(11, 1), xy(12, 2)}}));
}

TEST(Geometry, PolygonBuildersKeepRingsAsGiven) {
  Geometry one = Geometry::polygon({xy(5, 5)});
  EXPECT_EQ(one.as<Polygon>().exterior, (Ring{xy(5, 5)}));
  EXPECT_TRUE(one.as<Polygon>().interiors.empty());

  Geometry mp = Geometry::multi_polygon({{{xy(0, 0), xy(0, 1), xy(1, 1)}, {}},
                                         {{xy(9, 9)}, {{xy(1, 2), xy(3, 4)}}}});
  ASSERT_TRUE(mp.is<MultiPolygon>());
  const auto& polys = mp.as<MultiPolygon>().polygons;
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(polys[0].exterior, (Ring{xy(0, 0), xy(0, 1), xy(1, 1)})) << "clockwise order kept, not closed";
  EXPECT_EQ(polys[1].interiors, (std::vector<Ring>{{xy(1, 2), xy(3, 4)}}));
}

TEST(Geometry, TypeFollowsVariantOrderAndNamesRoundTrip) {
  const std::vector<std::pair<Geometry, GeometryType>> cases = {
      {Geometry::point(0, 0), GeometryType::Point},
      {Geometry::line_string({}), GeometryType::LineString},
      {Geometry::polygon({}), GeometryType::Polygon},
      {Geometry(MultiPoint{}), GeometryType::MultiPoint},
      {Geometry(MultiLineString{}), GeometryType::MultiLineString},
      {Geometry(MultiPolygon{}), GeometryType::MultiPolygon},
      {Geometry(GeometryCollection{}), GeometryType::GeometryCollection},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.type(), cases[i].second);
    EXPECT_EQ(static_cast<size_t>(cases[i].second), i);
    EXPECT_EQ(parse_geometry_type(geometry_type_name(cases[i].second)), cases[i].second);
  }
  EXPECT_EQ(geometry_type_name(GeometryType::MultiLineString), "MultiLineString");
  // Geometry is a std::variant for std::visit and std::get_if.
  const Geometry line = Geometry::line_string({xy(0, 0), xy(1, 1)});
  const size_t n = std::visit(
      [](const auto& v) -> size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, LineString>) return v.coords.size();
        return 0;
      },
      line);
  EXPECT_EQ(n, 2u);
  EXPECT_NE(std::get_if<LineString>(&line), nullptr);
  EXPECT_EQ(std::get_if<Point>(&line), nullptr);
  EXPECT_FALSE(parse_geometry_type("POINT"));
}

TEST(RingArea, SignFollowsTurningDirectionInTheStatedPlane) {
  const Ring ccw{xy(0, 0), xy(1, 0), xy(1, 1), xy(0, 1)};
  const Ring cw{xy(0, 0), xy(0, 1), xy(1, 1), xy(1, 0)};
  Ring closed = ccw;
  closed.push_back(ccw.front());
  EXPECT_DOUBLE_EQ(signed_area(ccw, YAxis::Up), 1.0);
  EXPECT_DOUBLE_EQ(signed_area(cw, YAxis::Up), -1.0);
  EXPECT_DOUBLE_EQ(signed_area(closed, YAxis::Up), 1.0) << "a repeated closing coordinate adds nothing";
  // The same list drawn in a y-down grid turns the other way on screen.
  EXPECT_DOUBLE_EQ(signed_area(ccw, YAxis::Down), -1.0);
  EXPECT_TRUE(is_counter_clockwise(cw, YAxis::Down));
  EXPECT_EQ(signed_area(Ring{xy(0, 0), xy(5, 5)}, YAxis::Up), 0.0);
  EXPECT_EQ(signed_area(Ring{}, YAxis::Up), 0.0);
}

TEST(RingArea, StaysAccurateFarFromTheOrigin) {
  // A 1 m square at UTM-like coordinates: the plain shoelace sum of products
  // near 1e13 loses the unit area to rounding.
  const double x0 = 500000.123, y0 = 6000000.456;
  const Ring r{xy(x0, y0), xy(x0 + 1, y0), xy(x0 + 1, y0 + 1), xy(x0, y0 + 1)};
  EXPECT_NEAR(signed_area(r, YAxis::Up), 1.0, 1e-9);
}

TEST(Ring, ClosedMeansEmptyOrEqualEnds) {
  EXPECT_TRUE(is_closed(Ring{}));
  EXPECT_TRUE(is_closed(Ring{xy(1, 1)}));
  EXPECT_TRUE(is_closed(Ring{xy(0, 0), xy(1, 0), xy(0, 0)}));
  EXPECT_FALSE(is_closed(Ring{xyz(0, 0, 1), xy(1, 0), xyz(0, 0, 2)})) << "z takes part";
  EXPECT_FALSE(is_closed(Ring{xy(kNaN, 0), xy(kNaN, 0)}));
}

}  // namespace
}  // namespace kxvector

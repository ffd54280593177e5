#include "core/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"

namespace {

using namespace kxvector;
namespace cv = gorvex::vector;

Coord xy(double x, double y) { return Coord::xy(x, y); }
Coord xyz(double x, double y, double z) { return Coord::xyz(x, y, z); }

Geometry square(double x0, double y0, double size) {
  return Geometry::polygon({xy(x0, y0), xy(x0 + size, y0), xy(x0 + size, y0 + size), xy(x0, y0)});
}

// A collection holding a polygon with a hole, a multi-line and a nested
// collection: the visit order must follow storage order through all of them.
Geometry nested() {
  Geometry poly = Geometry::polygon({xy(1, 0), xy(2, 0), xy(3, 0)}, {{xy(4, 0), xy(5, 0)}});
  Geometry lines = MultiLineString{{{xy(6, 0), xy(7, 0)}, {xy(8, 0)}}};
  Geometry inner = GeometryCollection{{Geometry::point(9, 0), MultiPoint{{xy(10, 0), xy(11, 0)}}}};
  Geometry mpoly = MultiPolygon{{Polygon{{xy(12, 0)}, {{xy(13, 0)}}}, Polygon{{xy(14, 0)}, {}}}};
  return GeometryCollection{{poly, lines, inner, mpoly}};
}

TEST(MapCoords, VisitsEveryCoordinateInStorageOrder) {
  Geometry g = nested();
  std::vector<double> seen;
  auto r = cv::map_coords(g, [&](Coord& c) -> gorvex::Result<void> {
    seen.push_back(c.x);
    c.y = c.x * 10;
    return {};
  });
  ASSERT_TRUE(r.ok());
  std::vector<double> expected;
  for (int i = 1; i <= 14; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
  g.for_each_coord([](const Coord& c) { EXPECT_EQ(c.y, c.x * 10); });
}

TEST(MapCoords, StopsAtFirstFailureKeepingEarlierChanges) {
  Geometry g = nested();
  int calls = 0;
  auto r = cv::map_coords(g, [&](Coord& c) -> gorvex::Result<void> {
    ++calls;
    if (c.x == 7) return kxbase::Err(gorvex::Error::crs("cannot transform 7"));
    c.y = -1;
    return {};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "coordinate reference system: cannot transform 7");
  EXPECT_EQ(calls, 7);
  g.for_each_coord([](const Coord& c) { EXPECT_EQ(c.y, c.x < 7 ? -1.0 : 0.0) << c.x; });
}

TEST(GeometryHasZ, JudgedByFirstCoordinateOrAnyMember) {
  const struct {
    const char* label;
    Geometry g;
    bool z;
  } cases[] = {
      {"2d point", Geometry::point(1, 2), false},
      {"3d point", Geometry::point(xyz(1, 2, 3)), true},
      {"line, first 3d", Geometry::line_string({xyz(0, 0, 1), xy(1, 1)}), true},
      {"line, only later 3d", Geometry::line_string({xy(0, 0), xyz(1, 1, 1)}), false},
      {"empty line", Geometry::line_string({}), false},
      {"polygon exterior 3d", Geometry::polygon({xyz(0, 0, 5), xy(1, 0), xy(0, 1)}), true},
      {"polygon hole only 3d", Geometry::polygon({xy(0, 0), xy(1, 0)}, {{xyz(0, 0, 1)}}), false},
      {"empty polygon", Geometry::polygon({}), false},
      {"multipoint", MultiPoint{{xyz(0, 0, 1)}}, true},
      {"multiline first part empty", MultiLineString{{{}, {xyz(0, 0, 1)}}}, false},
      {"multiline", MultiLineString{{{xyz(0, 0, 1)}}}, true},
      {"multipolygon", MultiPolygon{{Polygon{{xyz(0, 0, 1)}, {}}}}, true},
      {"empty multipolygon", MultiPolygon{}, false},
      {"collection, later member 3d", GeometryCollection{{Geometry::point(0, 0), Geometry::point(xyz(0, 0, 1))}},
       true},
      {"empty collection", GeometryCollection{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cv::geometry_has_z(c.g), c.z) << c.label;
}

Layer layer_of(std::vector<std::optional<Geometry>> geoms) {
  Layer layer("l");
  for (auto& g : geoms) layer.push(Feature{std::move(g), {}, 0});
  return layer;
}

TEST(GeometryTypeName, MergesFeatureTypes) {
  const Geometry pt = Geometry::point(0, 0), line = Geometry::line_string({xy(0, 0), xy(1, 1)});
  const Geometry poly = square(0, 0, 1), mpoly = MultiPolygon{{Polygon{{xy(0, 0)}, {}}}};
  const Geometry mline = MultiLineString{{{xy(0, 0)}}}, mpt = MultiPoint{{xy(0, 0)}};
  const Geometry gc = GeometryCollection{{pt}};
  const struct {
    const char* label;
    std::vector<std::optional<Geometry>> geoms;
    const char* name;
  } cases[] = {
      {"polygons and multipolygons", {poly, mpoly, poly}, "MultiPolygon"},
      {"multipoint then point", {mpt, pt}, "MultiPoint"},
      {"multiline stays", {line, mline, line}, "MultiLineString"},
      {"points and lines", {pt, line}, "Unknown"},
      {"point, multipoint, line", {pt, mpt, line}, "Unknown"},
      {"collections", {gc, gc}, "GeometryCollection"},
      {"collection and point", {gc, pt}, "Unknown"},
      {"no geometries", {std::nullopt, std::nullopt}, "None"},
      {"empty layer", {}, "None"},
      {"gaps skipped", {std::nullopt, line, std::nullopt, line}, "LineString"},
  };
  for (const auto& c : cases) EXPECT_EQ(cv::geometry_type_name(layer_of(c.geoms)), c.name) << c.label;
}

TEST(GeometryTypeName, DeclaredTypeAndZSuffix) {
  Layer declared = layer_of({Geometry::point(xyz(0, 0, 1)), Geometry::line_string({})});
  declared.geometry_type = GeometryType::Polygon;
  EXPECT_EQ(cv::geometry_type_name(declared), "Polygon Z");

  Layer mixed = layer_of({Geometry::point(xyz(0, 0, 1)), Geometry::line_string({xy(0, 0)})});
  EXPECT_EQ(cv::geometry_type_name(mixed), "Unknown");

  // Only the first 100 geometry-bearing features are sampled for z; features
  // without geometry do not use up the sample.
  std::vector<std::optional<Geometry>> late(100, Geometry::point(0, 0));
  late.push_back(Geometry::point(xyz(0, 0, 1)));
  EXPECT_EQ(cv::geometry_type_name(layer_of(late)), "Point");
  std::vector<std::optional<Geometry>> after_gaps(150, std::nullopt);
  after_gaps.push_back(Geometry::point(xyz(0, 0, 1)));
  EXPECT_EQ(cv::geometry_type_name(layer_of(after_gaps)), "Point Z");
}

TEST(GeometryTypeName, FromSummaries) {
  using T = GeometryType;
  const std::optional<T> types[] = {T::LineString, std::nullopt, T::MultiLineString};
  EXPECT_EQ(cv::geometry_type_name_of(std::nullopt, types, true), "MultiLineString Z");
  EXPECT_EQ(cv::geometry_type_name_of(T::Point, types, false), "Point");
  EXPECT_EQ(cv::geometry_type_name_of(std::nullopt, {}, false), "None");
  const std::optional<T> mixed[] = {T::Point, T::Polygon};
  EXPECT_EQ(cv::geometry_type_name_of(std::nullopt, mixed, true), "Unknown");
}

TEST(LayerExtent, UnionOfFeatureBoxesSkippingNaN) {
  EXPECT_FALSE(cv::layer_extent(layer_of({std::nullopt, std::nullopt})).has_value());
  EXPECT_FALSE(cv::layer_extent(layer_of({})).has_value());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  Layer layer = layer_of({square(0, 0, 1), std::nullopt, square(5, -2, 1),
                          Geometry::line_string({xy(nan, 10), xy(-3, nan)})});
  const auto box = cv::layer_extent(layer);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->min_x, -3);
  EXPECT_EQ(box->min_y, -2);
  EXPECT_EQ(box->max_x, 6);
  EXPECT_EQ(box->max_y, 10);
}

}  // namespace

#include "core/drivers/vector/wkt/wkt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

using gorvex::drivers::wkt::parse;
using gorvex::drivers::wkt::write_geometry;
using kxvector::Coord;
using kxvector::Geometry;

std::string written(const Geometry& g, bool z = false) {
  std::string out;
  write_geometry(out, g, z);
  return out;
}

struct PointCase {
  const char* text;
  double x, y;
  std::optional<double> z, m;
};

class WktPoint : public ::testing::TestWithParam<PointCase> {};

TEST_P(WktPoint, ReadsOrdinatesByTags) {
  const PointCase& c = GetParam();
  const auto g = parse(c.text);
  ASSERT_TRUE(g) << c.text;
  ASSERT_TRUE(g->is<kxvector::Point>());
  const Coord& p = g->as<kxvector::Point>().coord;
  EXPECT_EQ(p.x, c.x);
  EXPECT_EQ(p.y, c.y);
  EXPECT_EQ(p.z, c.z) << c.text;
  EXPECT_EQ(p.m, c.m) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WktPoint,
    ::testing::Values(PointCase{"POINT(1 2)", 1, 2, {}, {}}, PointCase{"point (1 2)", 1, 2, {}, {}},
                      PointCase{"  POINT ( 1   2 )  ", 1, 2, {}, {}}, PointCase{"POINT Z (1 2 3)", 1, 2, 3, {}},
                      PointCase{"POINTZ(1 2 3)", 1, 2, 3, {}}, PointCase{"POINT (1 2 3)", 1, 2, 3, {}},
                      PointCase{"POINT M (1 2 3)", 1, 2, {}, 3}, PointCase{"POINT ZM (1 2 3 4)", 1, 2, 3, 4},
                      PointCase{"POINT (1 2 3 4)", 1, 2, 3, 4}, PointCase{"POINT (1 2 3 4 5)", 1, 2, 3, 4},
                      PointCase{"POINTM Z (1 2 3)", 1, 2, 3, {}}, PointCase{"SRID=4326;POINT(1 2)", 1, 2, {}, {}},
                      PointCase{"srid=4326; POINT (1 2)", 1, 2, {}, {}}, PointCase{"POINT (1 2)\n", 1, 2, {}, {}},
                      PointCase{"POINT (1 2, 3 4)", 1, 2, {}, {}},
                      PointCase{"POINT (1e3 -2.5E-1)", 1000, -0.25, {}, {}},
                      PointCase{"\xC2\xA0POINT (1 2)\xE2\x80\x83", 1, 2, {}, {}}));

TEST(Wkt, RefusesMalformedEmptyAndTrailingText) {
  for (const char* text :
       {"POINT EMPTY", "POINT Z EMPTY", "GEOMETRYCOLLECTION EMPTY", "SRID=4326 POINT(1 2)", "POINT (1 2) extra",
        "LINESTRING ()", "MULTIPOLYGON (EMPTY)", "POINT (inf 1)", "POINT (1)", "POINT 1 2", "CIRCLE (1 2)",
        "POINT (1 2", "POINT (1 -)", "MULTIPOINT ()", "", "POLYGON ((0 0, 1 0), )"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(Wkt, NanWordsGiveNan) {
  for (const char* text : {"POINT (NaN 1)", "POINT (nan 1)"}) {
    const auto g = parse(text);
    ASSERT_TRUE(g) << text;
    EXPECT_TRUE(std::isnan(g->as<kxvector::Point>().coord.x));
  }
}

TEST(Wkt, MultiPointForms) {
  const Geometry want = kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}};
  for (const char* text : {"MULTIPOINT (1 2, 3 4)", "MULTIPOINT ((1 2), (3 4))", "MULTIPOINT ((1 2, 3 4))"}) {
    const auto g = parse(text);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(*g, want) << text;
  }
}

TEST(Wkt, RingsComeOutOpenAndAreWrittenClosed) {
  const auto g = parse("POLYGON ((0 0, 1 0, 1 1, 0 0), (0.2 0.2, 0.4 0.2, 0.2 0.4))");
  ASSERT_TRUE(g);
  const auto& p = g->as<kxvector::Polygon>();
  EXPECT_EQ(p.exterior.size(), 3u);
  EXPECT_EQ(p.interiors.at(0).size(), 3u);
  EXPECT_EQ(written(*g), "POLYGON ((0 0,1 0,1 1,0 0),(0.2 0.2,0.4 0.2,0.2 0.4,0.2 0.2))");
}

TEST(Wkt, CollectionSkipsEmptyMembers) {
  const auto g = parse("GEOMETRYCOLLECTION (POINT EMPTY, POINT (1 2))");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->as<kxvector::GeometryCollection>().geometries.size(), 1u);
  EXPECT_EQ(written(*g), "GEOMETRYCOLLECTION (POINT (1 2))");
}

TEST(Wkt, NestingIsCapped) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "GEOMETRYCOLLECTION (";
  deep += "POINT (1 2)";
  for (int i = 0; i < 100000; ++i) deep += ")";
  EXPECT_FALSE(parse(deep));
  std::string shallow;
  for (int i = 0; i < 10; ++i) shallow += "GEOMETRYCOLLECTION (";
  shallow += "POINT (1 2)";
  for (int i = 0; i < 10; ++i) shallow += ")";
  EXPECT_TRUE(parse(shallow));
}

TEST(Wkt, WrittenForms) {
  const Geometry line_z = kxvector::LineString{{Coord::xyz(0, 0, 1), Coord::xy(1, 1)}};
  const Geometry gc = kxvector::GeometryCollection{
      {Geometry(kxvector::Point{Coord::xyz(1, 2, 3)}), Geometry(kxvector::LineString{{Coord::xy(0, 0), Coord::xy(1, 1)}})}};
  struct Row {
    Geometry g;
    bool z;
    const char* want;
  } rows[] = {
      {Geometry::point(1, 2), false, "POINT (1 2)"},
      {Geometry::point(1, 2), true, "POINT Z (1 2 0)"},
      {Geometry(kxvector::Point{Coord::xym(1, 2, 9)}), false, "POINT (1 2)"},
      {line_z, true, "LINESTRING Z (0 0 1,1 1 0)"},
      {kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}}, false, "MULTIPOINT ((1 2),(3 4))"},
      {kxvector::MultiPoint{}, false, "MULTIPOINT ()"},
      {kxvector::MultiLineString{}, false, "MULTILINESTRING ()"},
      {gc, true, "GEOMETRYCOLLECTION (POINT Z (1 2 3),LINESTRING Z (0 0 0,1 1 0))"},
      {Geometry::point(0.1 + 0.2, -1e21), false, "POINT (0.30000000000000004 -1000000000000000000000)"},
      {Geometry::point(NAN, INFINITY), false, "POINT (NaN inf)"},
  };
  for (const Row& r : rows) EXPECT_EQ(written(r.g, r.z), r.want);
  EXPECT_FALSE(parse("MULTIPOINT ()"));
}

TEST(Wkt, RoundTripsEveryKind) {
  for (const char* text :
       {"POINT (1.5 -2)", "LINESTRING (0 0,1 1,2 0)", "POLYGON ((0 0,10 0,10 10,0 0),(1 1,2 1,2 2,1 1))",
        "MULTIPOINT ((1 2),(3 4))", "MULTILINESTRING ((0 0,1 1),(2 2,3 3))",
        "MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))",
        "GEOMETRYCOLLECTION (POINT (1 2),GEOMETRYCOLLECTION (LINESTRING (0 0,1 1)))"}) {
    const auto g = parse(text);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(written(*g), text);
  }
}

}  // namespace

#include "core/drivers/vector/wkt/wkt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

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

TEST(Wkt, RefusesMalformedAndTrailingText) {
  for (const char* text :
       {"POINT EMPTY x", "SRID=4326 POINT(1 2)", "POINT (1 2) extra",
        "LINESTRING ()", "MULTIPOLYGON (EMPTY)", "POINT (inf 1)", "POINT (1)", "POINT 1 2", "CIRCLE (1 2)",
        "POINT (1 2", "POINT (1 -)", "MULTIPOINT ()", "", "POLYGON ((0 0, 1 0), )"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

// Curve text reads as the WKB of the same curve does: one linearisation.
TEST(Wkt, CurvesReadLinearisedAsTheirWkb) {
  struct Case {
    const char* text;
    std::vector<uint8_t> wkb;
  };
  const auto u32 = [](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto f64s = [](std::vector<uint8_t>& b, std::initializer_list<double> vs) {
    for (double v : vs) {
      uint8_t bytes[8];
      std::memcpy(bytes, &v, 8);
      b.insert(b.end(), bytes, bytes + 8);
    }
  };
  const auto head = [&](std::vector<uint8_t>& b, uint32_t code, uint32_t n) {
    b.push_back(1);
    u32(b, code);
    u32(b, n);
  };
  std::vector<uint8_t> arc, arc_z, compound, curve_polygon, multicurve, multisurface;
  head(arc, 8, 3);
  f64s(arc, {0, 0, 1, 1, 2, 0});
  head(arc_z, 1008, 3);
  f64s(arc_z, {0, 0, 1, 1, 1, 2, 2, 0, 3});
  head(compound, 9, 2);
  compound.insert(compound.end(), arc.begin(), arc.end());
  head(compound, 2, 2);
  f64s(compound, {2, 0, 0, 0});
  head(curve_polygon, 10, 2);
  curve_polygon.insert(curve_polygon.end(), compound.begin(), compound.end());
  head(curve_polygon, 8, 3);
  f64s(curve_polygon, {0.5, 0.2, 1.5, 0.2, 0.5, 0.2});
  head(multicurve, 11, 2);
  multicurve.insert(multicurve.end(), arc.begin(), arc.end());
  head(multicurve, 2, 2);
  f64s(multicurve, {5, 5, 6, 6});
  head(multisurface, 12, 2);
  multisurface.insert(multisurface.end(), curve_polygon.begin(), curve_polygon.end());
  head(multisurface, 3, 1);
  u32(multisurface, 4);
  f64s(multisurface, {7, 7, 8, 7, 8, 8, 7, 7});
  const Case cases[] = {
      {"CIRCULARSTRING (0 0, 1 1, 2 0)", arc},
      {"circularstring z (0 0 1, 1 1 2, 2 0 3)", arc_z},
      {"CIRCULARSTRINGZ (0 0 1, 1 1 2, 2 0 3)", arc_z},
      {"COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 0 0))", compound},
      {"CURVEPOLYGON (COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 0 0)), "
       "CIRCULARSTRING (0.5 0.2, 1.5 0.2, 0.5 0.2))",
       curve_polygon},
      {"MULTICURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (5 5, 6 6))", multicurve},
      {"MULTISURFACE (CURVEPOLYGON (COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 0 0)), "
       "CIRCULARSTRING (0.5 0.2, 1.5 0.2, 0.5 0.2)), ((7 7, 8 7, 8 8, 7 7)))",
       multisurface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto from_text = parse(c.text);
    ASSERT_TRUE(from_text);
    const auto from_wkb = Geometry::from_wkb(c.wkb);
    ASSERT_TRUE(from_wkb.ok()) << from_wkb.error().text();
    EXPECT_EQ(*from_text, *from_wkb);
  }
  for (const char* text : {"CIRCULARSTRING (0 0, 1 1)", "COMPOUNDCURVE ((0 0, 1 0), (2 0, 3 0))",
                           "COMPOUNDCURVE (POINT (1 2))", "CURVEPOLYGON (MULTICURVE ((0 0, 1 1)))",
                           "MULTISURFACE (LINESTRING (0 0, 1 1))", "MULTICURVE (CIRCULARSTRING (0 0, 1 1, 2 0)"}) {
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

// EMPTY texts are the empties of their kinds with the dimensions they state,
// written back as they were read (m is never written); a collection keeps its
// empty members, as WKT readers read them.
TEST(Wkt, EmptiesKeepTheirKindAndDimensions) {
  struct Case {
    const char* text;
    kxvector::GeometryType type;
    bool z, m;
    const char* written;
  } cases[] = {
      {"POINT EMPTY", kxvector::GeometryType::Point, false, false, "POINT EMPTY"},
      {"POINT Z EMPTY", kxvector::GeometryType::Point, true, false, "POINT Z EMPTY"},
      {"LINESTRING Z EMPTY", kxvector::GeometryType::LineString, true, false, "LINESTRING Z EMPTY"},
      {"linestringzm empty", kxvector::GeometryType::LineString, true, true, "LINESTRING Z EMPTY"},
      {"POLYGON M EMPTY", kxvector::GeometryType::Polygon, false, true, "POLYGON EMPTY"},
      {"MULTIPOLYGON Z EMPTY", kxvector::GeometryType::MultiPolygon, true, false, "MULTIPOLYGON Z EMPTY"},
      {"CIRCULARSTRING Z EMPTY", kxvector::GeometryType::LineString, true, false, "LINESTRING Z EMPTY"},
      {"TIN EMPTY", kxvector::GeometryType::MultiPolygon, false, false, "MULTIPOLYGON EMPTY"},
      {" srid=4326;GEOMETRYCOLLECTION EMPTY ", kxvector::GeometryType::GeometryCollection, false, false,
       "GEOMETRYCOLLECTION EMPTY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto g = parse(c.text);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->type(), c.type);
    EXPECT_EQ(g->has_z(), c.z);
    EXPECT_EQ(g->has_m(), c.m);
    EXPECT_EQ(written(*g, g->has_z()), c.written);
    EXPECT_TRUE(gorvex::drivers::wkt::is_empty(c.text));
  }
  const auto gc = parse("GEOMETRYCOLLECTION (POINT EMPTY, LINESTRING Z EMPTY, POINT (1 2))");
  ASSERT_TRUE(gc);
  ASSERT_EQ(gc->as<kxvector::GeometryCollection>().geometries.size(), 3u);
  EXPECT_EQ(written(*gc), "GEOMETRYCOLLECTION (POINT EMPTY,LINESTRING EMPTY,POINT (1 2))");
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
      // Nothing to write: the EMPTY form readers take ("MULTIPOINT ()" they refuse).
      {kxvector::MultiPoint{}, false, "MULTIPOINT EMPTY"},
      {kxvector::MultiLineString{}, true, "MULTILINESTRING EMPTY"},
      {kxvector::LineString{}, false, "LINESTRING EMPTY"},
      {kxvector::GeometryCollection{}, false, "GEOMETRYCOLLECTION EMPTY"},
      {gc, true, "GEOMETRYCOLLECTION (POINT Z (1 2 3),LINESTRING Z (0 0 0,1 1 0))"},
      {Geometry::point(0.1 + 0.2, -1e21), false, "POINT (0.30000000000000004 -1000000000000000000000)"},
      {Geometry::point(NAN, INFINITY), false, "POINT (NaN inf)"},
  };
  for (const Row& r : rows) EXPECT_EQ(written(r.g, r.z), r.want);
  EXPECT_FALSE(parse("MULTIPOINT ()"));
  for (const char* text : {"MULTIPOINT EMPTY", " srid=4326;POINT Z EMPTY ", "GEOMETRYCOLLECTION EMPTY"})
    EXPECT_TRUE(gorvex::drivers::wkt::is_empty(text)) << text;
  for (const char* text : {"MULTIPOINT ()", "POINT (1 2)", "POINT EMPTY x", "EMPTY"})
    EXPECT_FALSE(gorvex::drivers::wkt::is_empty(text)) << text;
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

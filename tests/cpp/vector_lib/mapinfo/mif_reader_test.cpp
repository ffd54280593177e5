#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "vector_lib/mapinfo/mapinfo.h"

namespace kxvector::mapinfo {
namespace {

std::vector<Coord> xys(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<Coord> out;
  for (auto [x, y] : pts) out.push_back(Coord::xy(x, y));
  return out;
}

Layer read_ok(const std::string& mif, const std::string& mid = "") {
  auto r = parse_pair_str(mif, mid);
  EXPECT_TRUE(r.ok()) << mif << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : Layer();
}

// A header without columns, then the data lines.
std::string data(const std::string& statements) { return "Version 300\nData\n" + statements; }

std::optional<Geometry> only_geometry(const std::string& statements) {
  Layer l = read_ok(data(statements));
  EXPECT_EQ(l.features.size(), 1u) << statements;
  return l.features.empty() ? std::nullopt : l.features[0].geometry;
}

TEST(MifReader, StatementsGiveTheirGeometries) {
  struct Case {
    std::string statement;
    std::optional<Geometry> geometry;
  } cases[] = {
      {"none", std::nullopt},
      {"Point 1 2 3", Geometry::point(1, 2)},
      {"  POINT\t-1.5e2  +.5  ", Geometry::point(-150, 0.5)},
      {"Line 0 0 1. 1 9", Geometry::line_string(xys({{0, 0}, {1, 1}}))},
      {"Pline 3\n0 0\n1 1 extra\n2 0", Geometry::line_string(xys({{0, 0}, {1, 1}, {2, 0}}))},
      {"Pline 0", Geometry::line_string({})},
      {"Multipoint 2\n1 2\n3 4", Geometry(MultiPoint{xys({{1, 2}, {3, 4}})})},
      {"Multipoint 0", Geometry(MultiPoint{})},
      {"Pline Multiple 2\n2\n0 0\n1 1\n1\n5 5", Geometry(MultiLineString{{xys({{0, 0}, {1, 1}}), xys({{5, 5}})}})},
      {"Pline Multiple 0", Geometry(MultiLineString{})},
      {"Region 0", Geometry(MultiPolygon{})},
      // An open ring of four is closed; a ring of two stays two.
      {"Region 1\n4\n0 0\n4 0\n4 4\n0 4", Geometry::polygon(xys({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}))},
      {"Region 1\n2\n0 0\n4 0", Geometry::polygon(xys({{0, 0}, {4, 0}}))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(only_geometry(c.statement), c.geometry) << c.statement;
  }
  const auto inf = only_geometry("Point inf -NaN");
  ASSERT_TRUE(inf && inf->is<Point>());
  EXPECT_TRUE(std::isinf(inf->as<Point>().coord.x));
  EXPECT_TRUE(std::isnan(inf->as<Point>().coord.y));
}

// Rings are shells or holes by containment, whatever their order.
TEST(MifReader, RegionRingsAreAssignedByContainment) {
  const std::string square = "5\n0 0\n10 0\n10 10\n0 10\n0 0\n";
  const std::string hole = "4\n2 2\n4 2\n4 4\n2 2\n";
  const std::string far = "4\n20 20\n30 20\n30 30\n20 20\n";
  const auto shell = xys({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
  const auto inner = xys({{2, 2}, {4, 2}, {4, 4}, {2, 2}});
  const auto other = xys({{20, 20}, {30, 20}, {30, 30}, {20, 20}});
  EXPECT_EQ(only_geometry("Region 2\n" + square + hole), Geometry::polygon(shell, {inner}));
  EXPECT_EQ(only_geometry("Region 2\n" + hole + square), Geometry::polygon(shell, {inner}));
  EXPECT_EQ(only_geometry("Region 2\n" + square + far), Geometry::multi_polygon({{shell, {}}, {other, {}}}));
  EXPECT_EQ(only_geometry("Region 3\n" + square + far + hole),
            Geometry::multi_polygon({{shell, {inner}}, {other, {}}}));
}

// Style clauses after a geometry (any case, with or without a space before
// the parenthesis) are skipped; the geometries around them are read as usual.
TEST(MifReader, StyleClausesAfterGeometriesAreSkipped) {
  Layer l = read_ok(data("Point 1 2\n    Symbol (35,0,12)\n"
                         "Pline 2\n0 0\n1 1\n    PEN(1,2,0)\n    Smooth\n"
                         "Region 1\n  3\n0 0\n1 0\n1 1\n    Pen (1,2,0)\n    Brush (1,0,16777215)\n    Center 0.5 0.5\n"
                         "Line 0 0 1 1\nfont (\"Arial\",0,0,0)\nangle 30\nlabel line arrow 1 1\nspacing 1.0\njustify center\n"
                         "linespacing 1.5\nnone\n"));
  ASSERT_EQ(l.features.size(), 5u);
  EXPECT_EQ(l.features[0].geometry, Geometry::point(1, 2));
  EXPECT_EQ(l.features[1].geometry, Geometry::line_string(xys({{0, 0}, {1, 1}})));
  EXPECT_EQ(l.features[2].geometry, Geometry::polygon(xys({{0, 0}, {1, 0}, {1, 1}, {0, 0}})));
  EXPECT_EQ(l.features[3].geometry, Geometry::line_string(xys({{0, 0}, {1, 1}})));
  EXPECT_FALSE(l.features[4].geometry);
}

// Dates as other writers put them in the MID file: unquoted digits, read as
// ISO texts; other texts (our older quoted ISO dates) are kept as written.
TEST(MifReader, DigitDatesBecomeIsoTexts) {
  Layer l = read_ok("Columns 2\n  d Date\n  t DateTime\nData\nNone\nNone\nNone\nNone\n",
                    "20240131,20240131123456789\n"
                    "19000101,20240131123456000\n"
                    "\"2024-01-31\",20240131123456\n"
                    ",\"2024-01-31T12:34:56\"\n");
  const std::pair<FieldValue, FieldValue> want[] = {
      {FieldValue::date("2024-01-31"), FieldValue::date_time("2024-01-31T12:34:56.789")},
      {FieldValue::date("1900-01-01"), FieldValue::date_time("2024-01-31T12:34:56")},
      {FieldValue::date("2024-01-31"), FieldValue::date_time("2024-01-31T12:34:56")},
      {FieldValue::null(), FieldValue::date_time("2024-01-31T12:34:56")},
  };
  ASSERT_EQ(l.features.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(l.features[i].get(0), want[i].first) << i;
    EXPECT_EQ(l.features[i].get(1), want[i].second) << i;
  }
}

TEST(MifReader, ColumnTypesWidthsAndRepeatedNames) {
  Layer l = read_ok(
      "Columns 12\n  a Char(20)\n  b Char\n  c Decimal(10,2)\n  d Decimal(10)\n  e SmallInt\n  f LargeInt\n"
      "  g Logical\n  h Date\n  i DateTime\n  j Float\n  a Integer\n  a_2 Time\nData\nNone\n",
      "\"x\",\"y\",1.5,2,3,4,T,2024-01-02,2024-01-02 03:04:05,2.5,6,07:00\n");
  struct Want {
    const char* name;
    FieldType type;
    uint64_t width, precision;
    FieldValue value;
  } want[] = {
      {"a", FieldType::Text, 20, 0, FieldValue::text("x")},
      {"b", FieldType::Text, 0, 0, FieldValue::text("y")},
      {"c", FieldType::Float, 10, 2, FieldValue::real(1.5)},
      {"d", FieldType::Float, 0, 0, FieldValue::real(2)},
      {"e", FieldType::Integer, 0, 0, FieldValue::integer(3)},
      {"f", FieldType::Integer, 0, 0, FieldValue::integer(4)},
      {"g", FieldType::Boolean, 0, 0, FieldValue::boolean(true)},
      {"h", FieldType::Date, 0, 0, FieldValue::date("2024-01-02")},
      {"i", FieldType::DateTime, 0, 0, FieldValue::date_time("2024-01-02 03:04:05")},
      {"j", FieldType::Float, 0, 0, FieldValue::real(2.5)},
      // Repeated names get a suffix so every column keeps its own values.
      {"a_2", FieldType::Integer, 0, 0, FieldValue::integer(6)},
      {"a_2_2", FieldType::Text, 0, 0, FieldValue::text("07:00")},
  };
  ASSERT_EQ(l.schema.size(), std::size(want));
  ASSERT_EQ(l.features.size(), 1u);
  for (size_t i = 0; i < std::size(want); ++i) {
    const FieldDef& f = l.schema.field(i);
    EXPECT_EQ(f.name, want[i].name);
    EXPECT_EQ(f.field_type, want[i].type) << f.name;
    EXPECT_EQ(f.width, want[i].width) << f.name;
    EXPECT_EQ(f.precision, want[i].precision) << f.name;
    EXPECT_TRUE(f.nullable);
    EXPECT_EQ(l.features[0].get(i), want[i].value) << f.name;
  }
}

TEST(MifReader, MidRowsDelimitersQuotesAndTypedValues) {
  const std::string header = "Delimiter \";\"\nColumns 3\n  n Integer\n  t Char(10)\n  ok Logical\nData\n";
  Layer l = read_ok(header + "none\nnone\nnone\nnone\nnone\n",
                    "1;\"a;b\";\n"
                    "12.5;\"a \"\"b\"\"\";Y\n"
                    " -7 ;\"  x  \";YES\n"
                    "\n"
                    "2;a\"b;c\"d;no  \r\n"
                    "surplus rows are ignored\n");
  auto v = [&](size_t f, size_t k) { return l.features[f].get(k); };
  EXPECT_EQ(v(0, 0), FieldValue::integer(1));
  EXPECT_EQ(v(0, 1), FieldValue::text("a;b"));
  EXPECT_TRUE(v(0, 2).is_null());
  EXPECT_EQ(v(1, 0), FieldValue::text("12.5"));
  EXPECT_EQ(v(1, 1), FieldValue::text("a \"b\""));
  EXPECT_EQ(v(1, 2), FieldValue::text("Y"));
  EXPECT_EQ(v(2, 0), FieldValue::integer(-7));
  EXPECT_EQ(v(2, 1), FieldValue::text("  x  "));  // inside its quotes, as other readers keep it
  EXPECT_EQ(v(2, 2), FieldValue::boolean(true));
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(v(3, k).is_null());
  EXPECT_EQ(v(4, 1), FieldValue::text("ab;cd"));
  EXPECT_EQ(v(4, 2), FieldValue::boolean(false));
  EXPECT_EQ(l.features[4].attributes.size(), 3u);
}

TEST(MifReader, CoordSysAndDeclaredType) {
  struct Case {
    std::string coordsys;
    std::optional<uint32_t> epsg;
  } cases[] = {
      {"CoordSys Earth Projection 1, 104", 4326},
      {"coordsys earth projection 1", 4326},
      {"CoordSys Earth Projection 8, 104, \"m\", 3, 0, 0.9996, 500000, 0", std::nullopt},
      {"CoordSys NonEarth Units \"m\"", std::nullopt},
      // Projection 10 and up are projected, not longitude/latitude.
      {"CoordSys Earth Projection 10, 104, \"m\", 0", std::nullopt},
      {"CoordSys Earth Projection 1, 104\nCoordSys NonEarth Units \"m\"", std::nullopt},
  };
  for (const Case& c : cases) {
    Layer l = read_ok(c.coordsys + "\nData\n");
    if (c.epsg) {
      ASSERT_TRUE(l.crs) << c.coordsys;
      EXPECT_EQ(l.crs->epsg, c.epsg);
      EXPECT_FALSE(l.crs->wkt);
    } else {
      EXPECT_FALSE(l.crs) << c.coordsys;
    }
  }
  EXPECT_EQ(read_ok(data("Point 1 2\nnone\nPoint 3 4\n")).geometry_type, GeometryType::Point);
  // Single and multi forms declare the multi form; other mixes declare none.
  EXPECT_EQ(read_ok(data("Point 1 2\nMultipoint 2\n4 5\n6 7\nPoint 3 4\n")).geometry_type, GeometryType::MultiPoint);
  EXPECT_FALSE(read_ok(data("Point 1 2\nLine 0 0 1 1\nPoint 3 4\n")).geometry_type);
  EXPECT_FALSE(read_ok(data("none\nNONE\n")).geometry_type);
  const Layer l = read_ok(data("\n  \nPoint 1 2\n\nNone\n"));
  EXPECT_EQ(l.name, "layer");
  ASSERT_EQ(l.features.size(), 2u);
  EXPECT_EQ(l.features[1].fid, 1u);
}

struct ErrorCase {
  std::string mif;
  std::string mid;
  std::string display;
};

class MifReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(MifReaderError, FailsWithDisplayText) {
  auto r = parse_pair_str(GetParam().mif, GetParam().mid);
  ASSERT_FALSE(r.ok()) << GetParam().mif;
  EXPECT_EQ(r.error().text(), GetParam().display) << GetParam().mif;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MifReaderError,
    ::testing::Values(
        ErrorCase{"Version 300\n", "", "MIF/MID parse error at line 0: missing Data section"},
        ErrorCase{"\nDelimiter\tx\nData\n", "", "MIF/MID parse error at line 2: Delimiter requires a quoted character"},
        ErrorCase{"Delimiter ;\nData\n", "", "MIF/MID parse error at line 1: Delimiter must be quoted"},
        ErrorCase{"Delimiter \"\"\nData\n", "", "MIF/MID parse error at line 1: Delimiter must be quoted"},
        ErrorCase{"Columns\nData\n", "", "MIF/MID parse error at line 1: Columns requires a count"},
        ErrorCase{"Columns -1\nData\n", "", "MIF/MID parse error at line 1: invalid column count '-1'"},
        ErrorCase{"x\nColumns 3\n a Integer\n b Char\n", "",
                  "MIF/MID parse error at line 2: expected 3 column lines, found only 2"},
        ErrorCase{"Columns 1\n\nData\n", "", "MIF/MID parse error at line 2: column line missing name"},
        ErrorCase{"Columns 1\n  name\nData\n", "", "MIF/MID parse error at line 2: column 'name' missing type"},
        // A style clause says how the geometry before it is drawn: with none before, it is refused.
        ErrorCase{"Version 300\nData\nPen (1,2,0)\nPline 3\n0 0\n1 1\n2 2\n", "",
                  "Not implemented: MIF geometry statement not supported at line 3: Pen (1,2,0)"},
        ErrorCase{data("Circle 0 0 5"), "", "Not implemented: MIF geometry statement not supported at line 3: Circle 0 0 5"},
        ErrorCase{data("Point 1"), "", "MIF/MID parse error at line 3: Point requires x y"},
        ErrorCase{data("Point"), "", "MIF/MID parse error at line 3: point requires numeric values"},
        ErrorCase{data("Point 1 y"), "", "MIF/MID parse error at line 3: invalid number 'y'"},
        ErrorCase{data("Line 0 0 1"), "", "MIF/MID parse error at line 3: Line requires x1 y1 x2 y2"},
        ErrorCase{data("Pline"), "", "MIF/MID parse error at line 3: pline requires a count"},
        ErrorCase{data("Pline  Multiple 2"), "", "MIF/MID parse error at line 3: invalid count 'Multiple'"},
        ErrorCase{data("Multipoint -2"), "", "MIF/MID parse error at line 3: invalid count '-2'"},
        ErrorCase{data("Pline Multiple 1"), "", "MIF/MID parse error at line 3: Pline Multiple missing part point count"},
        ErrorCase{data("Pline Multiple 1\n2 0"), "",
                  "MIF/MID parse error at line 4: invalid Pline part point count '2 0': expected integer"},
        ErrorCase{data("Region 2\n1\n0 0"), "", "MIF/MID parse error at line 3: Region missing ring point count"},
        ErrorCase{data("Region 1\nx"), "", "MIF/MID parse error at line 4: invalid Region ring point count 'x': expected integer"},
        ErrorCase{data("Region 1\n3\n0 0\n1 1"), "", "MIF/MID parse error at line 4: expected 3 coordinate lines"},
        ErrorCase{data("Pline 2\n0 0"), "", "MIF/MID parse error at line 3: expected 2 coordinate lines"},
        ErrorCase{data("Pline 18446744073709551615\n0 0"), "",
                  "MIF/MID parse error at line 3: expected 18446744073709551615 coordinate lines"},
        ErrorCase{data("Pline 2\n0 0\n   "), "", "MIF/MID parse error at line 5: coordinate line missing x"},
        ErrorCase{data("Pline 1\n7"), "", "MIF/MID parse error at line 4: coordinate line missing y"},
        ErrorCase{data("Pline 1\n0x1 2"), "", "MIF/MID parse error at line 4: invalid x '0x1'"},
        ErrorCase{data("Pline 1\n1 2e"), "", "MIF/MID parse error at line 4: invalid y '2e'"},
        ErrorCase{"Columns 1\n a Char\nData\nnone\n", "ok\n\"open\n",
                  "MIF/MID parse error at line 2: unterminated quoted MID field"},
        ErrorCase{"Columns 1\n a Char\nData\nnone\nnone\n", "", "MIF/MID parse error at line 0: MID row count (0) is less than geometry count (2)"}));

TEST(MifReader, PairsPathsAndReadsFiles) {
  struct Case {
    std::string path, mif, mid;
  } cases[] = {
      {"d/DATA.MIF", "d/DATA.MIF", "d/DATA.mid"},
      {"d/x.mif", "d/x.mif", "d/x.mid"},
      {"d/x.txt", "d/x.txt", "d/x.mid"},
      {"d/x", "d/x.mif", "d/x.mid"},
      {"d.v/.hidden", "d.v/.hidden.mif", "d.v/.hidden.mid"},
  };
  for (const Case& c : cases) {
    auto p = resolve_pair_paths(c.path);
    ASSERT_TRUE(p.ok()) << c.path;
    EXPECT_EQ(p.value().mif, c.mif);
    EXPECT_EQ(p.value().mid, c.mid);
  }
  // Naming the .mid file would pair it with itself.
  for (const char* mid : {"d/x.mid", "d/X.MiD"}) EXPECT_FALSE(resolve_pair_paths(mid).ok()) << mid;

  gorvex_test::TempDir dir("mif-read");
  ASSERT_TRUE(dir.ok());
  const std::string columns = "Columns 1\n  a Integer\nData\nPoint 1 2\nPoint 3 4\n";
  // Only DATA.MID exists: on a case-sensitive file system DATA.MIF pairs with DATA.mid.
  dir.write("DATA.MIF", columns);
  dir.write("DATA.MID", "1\n2\n");
  auto upper = read(dir.file("DATA.MIF"));
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().text(), "MIF/MID parse error at line 0: MID row count (0) is less than geometry count (2)");
  auto refused = read(dir.file("DATA.MID"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), GeoError::Kind::Io);
  // No columns: a missing MID file is no error.
  dir.write("plain.mif", "Data\r\nPoint 1 2\r\n");
  auto plain = read(dir.file("plain"));
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(plain.value().features.size(), 1u);
  // Not UTF-8, or missing: Io before parsing.
  dir.write("bad.mif", "Data\nPoint \xff 2\n");
  auto bad = read(dir.file("bad.mif"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "I/O error: stream did not contain valid UTF-8");
  auto missing = read(dir.file("none.mif"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), GeoError::Kind::Io);
}

}  // namespace
}  // namespace kxvector::mapinfo

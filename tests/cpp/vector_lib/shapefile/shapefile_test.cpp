#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/temp_dir.h"
#include "vector_lib/dbase/dbf.h"
#include "vector_lib/ring.h"
#include "vector_lib/shapefile/shapefile.h"

namespace {

namespace fs = std::filesystem;
using namespace kxvector;
using kxvector::shapefile::read;
using kxvector::shapefile::write;
using Ring = std::vector<Coord>;

class ShapefileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  std::string path(const std::string& name) const { return tmp_.path() + "/" + name; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  gorvex_test::TempDir tmp_{"gorvex-kxshp"};
};

Feature feature(std::optional<Geometry> g, std::vector<FieldValue> values = {}) {
  Feature f;
  f.geometry = std::move(g);
  f.attributes = std::move(values);
  return f;
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
int32_t le32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
double f64(const std::vector<uint8_t>& b, size_t at) {
  double v;
  std::memcpy(&v, &b[at], 8);
  return v;
}
void put_be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

Ring square(double x0, double y0, double s, bool clockwise) {
  Ring r = {Coord::xy(x0, y0), Coord::xy(x0 + s, y0), Coord::xy(x0 + s, y0 + s), Coord::xy(x0, y0 + s)};
  if (clockwise) std::reverse(r.begin(), r.end());
  return r;
}

// --- writing -----------------------------------------------------------------

TEST_F(ShapefileTest, WritesEmptyLayersWithBareHeaders) {
  Layer l("empty");
  l.add_field({"n", FieldType::Integer});
  ASSERT_TRUE(write(l, path("e.shp")).ok());
  const auto shp = gorvex_test::read_bytes(path("e.shp"));
  const auto shx = gorvex_test::read_bytes(path("e.shx"));
  ASSERT_EQ(shp.size(), 100u);
  ASSERT_EQ(shx.size(), 100u);
  for (const auto* b : {&shp, &shx}) {
    EXPECT_EQ(be32(*b, 0), 9994u);
    EXPECT_EQ(be32(*b, 24), 50u);
    EXPECT_EQ(le32(*b, 28), 1000);
    EXPECT_EQ(le32(*b, 32), 0);
    for (size_t at = 36; at < 100; at += 8) EXPECT_EQ(f64(*b, at), 0.0);
  }
  const auto dbf = gorvex_test::read_bytes(path("e.dbf"));
  ASSERT_EQ(dbf.size(), 32u + 32 + 1 + 1);
  EXPECT_EQ(dbf[1], 0);  // no date of last update
  EXPECT_EQ(dbf[64], 0x0D);
  EXPECT_EQ(dbf[65], 0x1A);
  EXPECT_EQ(files(), (std::vector<std::string>{"e.cpg", "e.dbf", "e.shp", "e.shx"}));
}

TEST_F(ShapefileTest, WritesEachRecordWithItsOwnShapeType) {
  Layer l("mixed");
  l.geometry_type = GeometryType::Point;
  // An open counter-clockwise exterior and a clockwise hole.
  l.push(feature(Geometry::polygon(square(0, 0, 10, false), {square(2, 2, 2, true)})));
  l.push(feature(std::nullopt));
  l.push(feature(Geometry::point(1, 2)));
  ASSERT_TRUE(write(l, path("m.shp")).ok());
  const auto shp = gorvex_test::read_bytes(path("m.shp"));
  const auto shx = gorvex_test::read_bytes(path("m.shx"));
  EXPECT_EQ(le32(shp, 32), 1);  // the declared type
  // Record 1: polygon, two parts starting at 0 and 5, ten points.
  EXPECT_EQ(be32(shp, 100), 1u);
  EXPECT_EQ(le32(shp, 108), 5);
  EXPECT_EQ(le32(shp, 108 + 36), 2);
  EXPECT_EQ(le32(shp, 108 + 40), 10);
  EXPECT_EQ(le32(shp, 108 + 44), 0);
  EXPECT_EQ(le32(shp, 108 + 48), 5);
  Ring exterior, hole;
  for (int i = 0; i < 10; ++i) {
    const Coord c = Coord::xy(f64(shp, 108 + 52 + 16 * i), f64(shp, 108 + 60 + 16 * i));
    (i < 5 ? exterior : hole).push_back(c);
  }
  EXPECT_EQ(exterior.front(), exterior.back());
  EXPECT_EQ(hole.front(), hole.back());
  EXPECT_LT(signed_area(exterior, YAxis::Up), 0);  // clockwise
  EXPECT_GT(signed_area(hole, YAxis::Up), 0);
  // Record 2: a null shape of 4 bytes (2 words); record 3 a point.
  const size_t r2 = 108 + 52 + 160;
  EXPECT_EQ(be32(shp, r2 + 4), 2u);
  EXPECT_EQ(le32(shp, r2 + 8), 0);
  EXPECT_EQ(le32(shp, r2 + 20), 1);
  // The index points at every record.
  ASSERT_EQ(shx.size(), 100u + 24);
  EXPECT_EQ(be32(shx, 100), 50u);
  EXPECT_EQ(be32(shx, 108), r2 / 2);
  EXPECT_EQ(be32(shx, 112), 2u);
  EXPECT_EQ(be32(shp, 24) * 2, shp.size());
}

// The field layout by type and the text of values, byte for byte.
TEST_F(ShapefileTest, LaysOutTableFieldsAndValues) {
  Layer l("t");
  l.add_field({"integer", FieldType::Integer});
  l.add_field({"float", FieldType::Float, 0, 2, true});
  l.add_field({"text", FieldType::Text, 5, 0, true});
  l.add_field({"flag", FieldType::Boolean});
  l.add_field({"day", FieldType::Date});
  l.add_field({"stamp", FieldType::DateTime});
  l.add_field({"a_very_long_name", FieldType::Blob, 4, 0, true});
  l.add_field({"doc", FieldType::Json, 30, 0, true});
  l.push(feature(std::nullopt, {FieldValue::integer(123), FieldValue::real(3.14159), FieldValue::text("abc"),
                                FieldValue::boolean(true), FieldValue::date("2024-05-06"),
                                FieldValue::date_time("2024-05-06T07:08:09"), FieldValue::blob({0xCA, 0xFE}),
                                FieldValue::text("{}")}));
  l.push(feature(std::nullopt, {FieldValue::text("left-aligned text")}));  // the rest missing: blanks
  ASSERT_TRUE(write(l, path("t.shp")).ok());
  const auto dbf = gorvex_test::read_bytes(path("t.dbf"));
  struct Expect {
    std::string name;
    char letter;
    int width, decimals;
  };
  // Widths as declared, or from the values where the field declares none.
  const std::vector<Expect> fields = {{"integer", 'N', 3, 0}, {"float", 'N', 14, 2},    {"text", 'C', 5, 0},
                                      {"flag", 'L', 1, 0},    {"day", 'D', 8, 0},       {"stamp", 'T', 14, 0},
                                      {"a_very_lon", 'C', 4, 0}, {"doc", 'C', 30, 0}};
  size_t record_len = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const uint8_t* d = &dbf[32 + 32 * i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11)),
              fields[i].name);
    EXPECT_EQ(d[11], fields[i].letter) << fields[i].name;
    EXPECT_EQ(d[16], fields[i].width) << fields[i].name;
    EXPECT_EQ(d[17], fields[i].decimals) << fields[i].name;
    record_len += fields[i].width;
  }
  const size_t header = 32 + 32 * fields.size() + 1;
  const std::string rec1(reinterpret_cast<const char*>(&dbf[header]), record_len);
  EXPECT_EQ(rec1, std::string(" ") + "123" + "          3.14" + "abc  " + "T" + "20240506" + "2024-05-06T07:" +
                      "CAFE" + "{}" + std::string(28, ' '));
  const std::string rec2(reinterpret_cast<const char*>(&dbf[header + record_len]), record_len);
  EXPECT_EQ(rec2, " lef" + std::string(record_len - 4, ' '));  // a text in an Integer field: cut to its width
  EXPECT_EQ(dbf.back(), 0x1A);
}

// Numbers, blobs and texts that would not fit widen their field instead of
// losing digits or characters.
TEST_F(ShapefileTest, WidensFieldsInsteadOfCuttingNumbers) {
  Layer l("w");
  l.add_field({"big", FieldType::Integer});
  l.add_field({"f", FieldType::Float, 0, 20, true});
  l.add_field({"b", FieldType::Blob});
  l.add_field({"t", FieldType::Text, 3, 0, true});
  l.add_field({"none", FieldType::Text, 0, 0, true});
  l.push(feature(std::nullopt, {FieldValue::integer(-12345678901), FieldValue::real(1.5),
                                FieldValue::blob(std::vector<uint8_t>(8, 0xAB)), FieldValue::text("aé€")}));
  ASSERT_TRUE(write(l, path("w.shp")).ok());
  auto back = read(path("w.shp"));
  ASSERT_TRUE(back.ok()) << back.error().text();
  const auto dbf = gorvex_test::read_bytes(path("w.dbf"));
  EXPECT_EQ(dbf[32 + 16], 12);       // -12345678901 in full
  EXPECT_EQ(dbf[64 + 17], 15);       // precision capped at 15 decimals
  EXPECT_EQ(dbf[64 + 16], 17);       // "1.500000000000000"
  EXPECT_EQ(dbf[96 + 16], 16);       // eight bytes as hexadecimal
  EXPECT_EQ(dbf[160 + 16], 1);       // a text field of width 0 has width 1
  const Feature& f = back.value().features.at(0);
  EXPECT_EQ(f.get(0), FieldValue::integer(-12345678901));
  EXPECT_EQ(f.get(1), FieldValue::real(1.5));
  EXPECT_EQ(f.get(2), FieldValue::text("ABABABABABABABAB"));
  EXPECT_EQ(f.get(3), FieldValue::text("aé€"));  // six bytes in a field declared 3 wide
}

TEST_F(ShapefileTest, RefusedWritesCreateNoFile) {
  Layer l("many");
  for (int i = 0; i < 2047; ++i) l.add_field({"f" + std::to_string(i), FieldType::Boolean});
  l.push(feature(Geometry::point(0, 0)));
  auto r = write(l, path("many.shp"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::FileTooLarge);
  EXPECT_TRUE(files().empty());

  // A value no field can hold whole, and a date without its eight digits.
  struct Case {
    FieldType type;
    FieldValue value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {FieldType::Text, FieldValue::text(std::string(253, 'x') + "\xC3\xA9"),
       "field 'v' of feature 0 holds a value of 255 bytes; a Shapefile field holds at most 254"},
      {FieldType::Float, FieldValue::real(1e300), "a Shapefile field holds at most 254"},
      {FieldType::Date, FieldValue::date("2024-05"), "holds '2024-05', which is no date"},
  };
  for (const Case& c : cases) {
    Layer one("one");
    one.add_field({"v", c.type});
    one.push(feature(Geometry::point(0, 0), {c.value}));
    auto refused = write(one, path("one.shp"));
    ASSERT_FALSE(refused.ok()) << c.message;
    EXPECT_EQ(refused.error().kind(), GeoError::Kind::FileTooLarge);
    EXPECT_NE(refused.error().message().find(c.message), std::string::npos) << refused.error().message();
    EXPECT_TRUE(files().empty()) << c.message;
  }
}

// --- reading -----------------------------------------------------------------

TEST_F(ShapefileTest, RoundTripsEveryGeometryKindWithItsValues) {
  Layer l("roads");
  l.add_field({"name", FieldType::Text, 20, 0, true});
  l.add_field({"lanes", FieldType::Integer});
  const std::vector<Geometry> geoms = {
      Geometry::point(1, 2),
      Geometry(MultiPoint{{Coord::xy(1, 1), Coord::xy(2, 2)}}),
      Geometry::line_string({Coord::xy(0, 0), Coord::xy(3, 4)}),
      Geometry(MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {Coord::xy(2, 2), Coord::xy(3, 3)}}}),
      Geometry::polygon(square(0, 0, 10, true), {square(2, 2, 2, false)}),
      Geometry(MultiPolygon{{Polygon{square(0, 0, 1, true), {}}, Polygon{square(5, 5, 1, true), {}}}}),
  };
  for (size_t i = 0; i < geoms.size(); ++i)
    l.push(feature(geoms[i], {FieldValue::text("r" + std::to_string(i)), FieldValue::integer(int64_t(i))}));
  ASSERT_TRUE(write(l, path("roads.shp")).ok());
  for (const std::string name : {"roads.shp", "roads.dbf", "roads"}) {
    auto back = read(path(name));
    ASSERT_TRUE(back.ok()) << name << ": " << back.error().text();
    const Layer& r = back.value();
    EXPECT_EQ(r.name, "roads");
    EXPECT_EQ(r.geometry_type, GeometryType::Point);  // from the first feature's type
    ASSERT_EQ(r.features.size(), geoms.size());
    for (size_t i = 0; i < geoms.size(); ++i) {
      EXPECT_EQ(r.features[i].geometry, geoms[i]) << i;
      EXPECT_EQ(r.features[i].fid, i);
      EXPECT_EQ(r.features[i].get(0), FieldValue::text("r" + std::to_string(i)));
      EXPECT_EQ(r.features[i].get(1), FieldValue::integer(int64_t(i)));
    }
  }
}

// One shape type family per file: the Z types when any geometry has z (a 2D
// geometry gets z 0), the M types when any has measures only; the header
// holds the z and m ranges.
TEST_F(ShapefileTest, WritesZAndMShapeTypesWithTheirRanges) {
  const Ring ring = {Coord::xyz(0, 0, 1), Coord::xyz(0, 1, 2), Coord::xyz(1, 1, 3), Coord::xyz(1, 0, 4)};
  struct Case {
    const char* label;
    std::vector<Geometry> in, back;
    int32_t header_type;
    double z0, z1, m0, m1;
  } cases[] = {
      {"z",
       {Geometry::point(Coord::xyz(1, 2, 3)), Geometry(MultiPoint{{Coord::xyz(1, 1, 5), Coord::xyz(2, 2, 6)}}),
        Geometry::line_string({Coord::xyz(0, 0, -1), Coord::xyz(3, 4, 2)}), Geometry::polygon(ring, {}),
        Geometry::point(7, 8)},
       {Geometry::point(Coord::xyz(1, 2, 3)), Geometry(MultiPoint{{Coord::xyz(1, 1, 5), Coord::xyz(2, 2, 6)}}),
        Geometry::line_string({Coord::xyz(0, 0, -1), Coord::xyz(3, 4, 2)}), Geometry::polygon(ring, {}),
        Geometry::point(Coord::xyz(7, 8, 0))},
       11, -1, 6, 0, 0},
      {"m", {Geometry::point(Coord::xym(1, 2, 9)), Geometry::point(3, 4)},
       {Geometry::point(Coord::xym(1, 2, 9)), Geometry::point(3, 4)}, 21, 0, 0, 9, 9},
      {"zm", {Geometry::line_string({Coord::xyzm(0, 0, 1, 2), Coord::xyz(1, 1, 5)})},
       {Geometry::line_string({Coord::xyzm(0, 0, 1, 2), Coord::xyz(1, 1, 5)})}, 13, 1, 5, 2, 2},
  };
  for (const Case& c : cases) {
    Layer l(c.label);
    for (const Geometry& g : c.in) l.push(feature(g));
    const std::string p = path(std::string(c.label) + ".shp");
    ASSERT_TRUE(write(l, p).ok()) << c.label;
    const auto shp = gorvex_test::read_bytes(p);
    EXPECT_EQ(le32(shp, 32), c.header_type) << c.label;
    EXPECT_EQ(le32(gorvex_test::read_bytes(path(std::string(c.label) + ".shx")), 32), c.header_type) << c.label;
    EXPECT_EQ(f64(shp, 68), c.z0) << c.label;
    EXPECT_EQ(f64(shp, 76), c.z1) << c.label;
    EXPECT_EQ(f64(shp, 84), c.m0) << c.label;
    EXPECT_EQ(f64(shp, 92), c.m1) << c.label;
    EXPECT_EQ(le32(shp, 108), c.header_type) << c.label;  // the first record's own type
    auto back = read(p);
    ASSERT_TRUE(back.ok()) << c.label << ": " << back.error().text();
    ASSERT_EQ(back.value().features.size(), c.back.size()) << c.label;
    for (size_t i = 0; i < c.back.size(); ++i) EXPECT_EQ(back.value().features[i].geometry, c.back[i]) << c.label << i;
  }
}

TEST_F(ShapefileTest, PairsRecordsWithTableRowsAndSkipsDeletedOnes) {
  Layer l("d");
  l.add_field({"id", FieldType::Integer});
  for (int i = 0; i < 4; ++i) l.push(feature(Geometry::point(i, i), {FieldValue::integer(i)}));
  ASSERT_TRUE(write(l, path("d.shp")).ok());
  auto dbf = gorvex_test::read_bytes(path("d.dbf"));
  const size_t header = dbf[8] | dbf[9] << 8, rec = dbf[10] | dbf[11] << 8;
  dbf[header + 1 * rec] = '*';
  gorvex_test::write_bytes(path("d.dbf"), dbf);
  auto r = read(path("d.shp"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().features.size(), 3u);
  for (const Feature& f : r.value().features) {
    EXPECT_EQ(f.get(0), FieldValue::integer(int64_t(f.fid)));
    EXPECT_EQ(f.geometry, Geometry::point(double(f.fid), double(f.fid)));
  }
}

// Members from different writes, as an overwrite cut off between its renames
// leaves them, are refused rather than paired up.
TEST_F(ShapefileTest, RefusesMembersFromDifferentWrites) {
  const auto points = [&](const std::string& name, int n, double start) {
    Layer l(name);
    l.add_field({"id", FieldType::Integer});
    for (int i = 0; i < n; ++i) l.push(feature(Geometry::point(start + i, i), {FieldValue::integer(i)}));
    ASSERT_TRUE(write(l, path(name + ".shp")).ok());
  };
  const struct {
    const char* member;
    int old_count, new_count;
    const char* text;
  } cases[] = {
      {"shp", 1, 1000, "the .shx lists 1 records, the .shp holds 1000"},
      {"shp", 1000, 1, "the .shx lists 1000 records, the .shp holds 1"},
      {"shx", 3, 4, "the .shx lists 4 records, the .shp holds 3"},
      {"dbf", 4, 0, "the .dbf declares 0 records, the .shp holds 4"},
  };
  for (const auto& c : cases) {
    points("old", c.old_count, 0);
    points("new", c.new_count, 50);
    fs::rename(path(std::string("new.") + c.member), path(std::string("old.") + c.member));
    auto r = read(path("old.shp"));
    ASSERT_FALSE(r.ok()) << c.member;
    EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
    EXPECT_NE(r.error().text().find("do not belong together"), std::string::npos) << r.error().text();
  }
  // Same count, other record sizes: the index places the records elsewhere.
  Layer a("a"), b("b");
  for (int i = 0; i < 3; ++i) {
    a.push(feature(Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, i)})));
    b.push(feature(Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, i), Coord::xy(2, 2)})));
  }
  ASSERT_TRUE(write(a, path("a.shp")).ok());
  ASSERT_TRUE(write(b, path("b.shp")).ok());
  fs::rename(path("b.shp"), path("a.shp"));
  auto r = read(path("a.shp"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("record 1 is not where the .shx places it"), std::string::npos) << r.error().text();
}

TEST_F(ShapefileTest, TakesTheCodePageFromTheCpgAndTheTrimmedPrjAsWkt) {
  Layer l("c");
  l.add_field({"name", FieldType::Text, 10, 0, true});
  l.push(feature(Geometry::point(0, 0), {FieldValue::text("x")}));
  ASSERT_TRUE(write(l, path("c.shp")).ok());
  gorvex_test::write_file(path("c.prj"), "  LOCAL_CS[\"mine\"]\n");
  // "Grüße" in Windows-1252, declared by the .cpg.
  auto dbf = gorvex_test::read_bytes(path("c.dbf"));
  const uint8_t cp1252[] = {'G', 'r', 0xFC, 0xDF, 'e'};
  std::memcpy(&dbf[32 + 32 + 1 + 1], cp1252, sizeof cp1252);
  gorvex_test::write_bytes(path("c.dbf"), dbf);
  gorvex_test::write_file(path("c.cpg"), "1252");
  auto r = read(path("c"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_TRUE(r.value().crs);
  EXPECT_EQ(r.value().crs->wkt, "LOCAL_CS[\"mine\"]");
  EXPECT_EQ(r.value().features[0].get(0), FieldValue::text("Grüße"));
}

TEST_F(ShapefileTest, StopsAtARecordRunningPastTheEnd) {
  Layer l("s");
  for (int i = 0; i < 3; ++i) l.push(feature(Geometry::point(i, 0)));
  ASSERT_TRUE(write(l, path("s.shp")).ok());
  auto shp = gorvex_test::read_bytes(path("s.shp"));
  shp.resize(shp.size() - 1);
  gorvex_test::write_bytes(path("s.shp"), shp);
  // The index lists the cut record: the set is refused.
  EXPECT_FALSE(read(path("s.shp")).ok());
  // Without an index, only the table disagrees.
  fs::remove(path("s.shx"));
  EXPECT_FALSE(read(path("s.shp")).ok());
  Layer two("s");
  for (int i = 0; i < 2; ++i) two.push(feature(Geometry::point(i, 0)));
  ASSERT_TRUE(write(two, path("t.shp")).ok());
  fs::remove(path("s.dbf"));
  fs::rename(path("t.dbf"), path("s.dbf"));
  auto r = read(path("s.shp"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().features.size(), 2u);
}

// Damaged main files are refused with the reason, not read as something else.
TEST_F(ShapefileTest, RefusesDamagedFilesWithTheirReason) {
  Layer l("b");
  l.push(feature(Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)})));
  ASSERT_TRUE(write(l, path("b.shp")).ok());
  const auto good = gorvex_test::read_bytes(path("b.shp"));
  struct Case {
    const char* what;
    std::vector<uint8_t> shp;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"too short", std::vector<uint8_t>(good.begin(), good.begin() + 99),
                   "Not a valid Shapefile: file too short"});
  auto code = good;
  put_be(code, 0, 9995);
  cases.push_back({"file code", code, "Not a valid Shapefile: file code 9995 ≠ 9994"});
  auto count = good;
  put_be(count, 108 + 40, 0);
  count[108 + 40] = 9;  // point count 9 in a record holding 2
  cases.push_back({"point count", count, "Not a valid Shapefile: record truncated"});
  auto type = good;
  type[108] = 7;
  cases.push_back({"unknown shape type", type, "Unsupported shape type code: 7"});
  for (const Case& c : cases) {
    gorvex_test::write_bytes(path("x.shp"), c.shp);
    std::filesystem::copy_file(path("b.dbf"), path("x.dbf"), fs::copy_options::overwrite_existing);
    auto r = read(path("x.shp"));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
  // Without its table a set reads as shapes without attributes (as the
  // other readers read it); without its .shp it is an error naming it.
  gorvex_test::write_bytes(path("x.shp"), good);
  fs::remove(path("x.dbf"));
  auto no_table = read(path("x.shp"));
  ASSERT_TRUE(no_table.ok()) << no_table.error().text();
  EXPECT_TRUE(no_table->schema.empty());
  EXPECT_FALSE(no_table->features.empty());
  fs::remove(path("x.shp"));
  auto missing = read(path("x.shp"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), GeoError::Kind::Io);
  EXPECT_NE(missing.error().text().find("x.shp'"), std::string::npos) << missing.error().text();
}

}  // namespace

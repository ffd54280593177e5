#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "vector_lib/dbase/dbf.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "support/file_io.h"
#include "support/shape_records.h"
#include "support/temp_dir.h"
#include "vector_lib/ring.h"

namespace {

namespace fs = std::filesystem;
using namespace gorvex::drivers::shapefile;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using Ring = std::vector<Coord>;
using gorvex_test::closed;
using gorvex_test::Content;
using gorvex_test::cw_square;
using gorvex_test::poly_content;
using gorvex_test::reversed;

void put_be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

// A main file of the given shape type and record contents.
std::vector<uint8_t> shp_file(int32_t type, const std::vector<Content>& records) {
  std::vector<uint8_t> b(100, 0);
  put_be(b, 0, 9994);
  std::memcpy(&b[32], &type, 4);
  uint32_t n = 1;
  for (const auto& r : records) {
    size_t at = b.size();
    b.resize(at + 8);
    put_be(b, at, n++);
    put_be(b, at + 4, uint32_t(r.b.size() / 2));
    b.insert(b.end(), r.b.begin(), r.b.end());
  }
  put_be(b, 24, uint32_t(b.size() / 2));
  return b;
}

// A fresh directory per test; `dir / "name"` is a path inside it.
class TempDir {
 public:
  std::string operator/(const std::string& name) const { return dir_.file(name); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  gorvex_test::TempDir dir_{"gorvex-shp-test"};
};

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) { gorvex_test::write_bytes(path, b); }
void write_text(const std::string& path, const std::string& s) { gorvex_test::write_file(path, s); }
using gorvex_test::read_bytes;

// A one-column (N 3) table of the given numbers; deleted rows marked.
std::vector<uint8_t> numbers_dbf(int n, std::vector<bool> deleted = {}) {
  kxvector::Layer l("t");
  l.add_field({"id", FieldType::Integer});
  for (int i = 0; i < n; ++i) {
    kxvector::Feature f;
    f.attributes = {FieldValue::integer(i)};
    l.push(f);
  }
  auto b = kxvector::dbase::dbf_bytes(l, kxvector::dbase::dbf_fields(l)).value();
  const size_t header = 65, rec = 10;
  for (size_t i = 0; i < deleted.size(); ++i)
    if (deleted[i]) b[header + i * rec] = '*';
  return b;
}

// The ring as written (closed, reversed) and read back (open).
Ring turned(const Ring& r) {
  Ring t = reversed(closed(r));
  t.pop_back();
  return t;
}

// --- reading files -----------------------------------------------------------

TEST(ShapefileReader, PairsShapesAndRowsByPositionAndRefusesCountsThatDisagree) {
  TempDir dir;
  write_bytes(dir / "b.shp", shp_file(1, {Content().i32(1).f64(1).f64(1), Content().i32(1).f64(2).f64(2)}));
  write_bytes(dir / "b.dbf", numbers_dbf(2));
  auto b = read(dir / "b.shp");
  ASSERT_TRUE(b.ok()) << b.error().text();
  ASSERT_EQ(b.value().features.size(), 2u);
  EXPECT_EQ(b.value().features[1].fid, 1u);
  EXPECT_EQ(b.value().features[1].geometry, Geometry::point(2, 2));

  // A table with more or fewer rows than the .shp has shapes belongs to
  // another set: refused, not padded with Nulls or empty geometries.
  for (int rows : {0, 1, 3}) {
    write_bytes(dir / "b.dbf", numbers_dbf(rows));
    auto r = read(dir / "b.shp");
    ASSERT_FALSE(r.ok()) << rows;
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
    EXPECT_NE(r.error().text().find("the .dbf declares " + std::to_string(rows) + " records, the .shp holds 2"),
              std::string::npos)
        << r.error().text();
  }
}

TEST(ShapefileReader, SkipsDeletedRecordsTogetherWithTheirShapes) {
  TempDir dir;
  std::vector<Content> pts;
  for (int i = 0; i < 4; ++i) pts.push_back(Content().i32(1).f64(i).f64(i));
  write_bytes(dir / "d.shp", shp_file(1, pts));
  write_bytes(dir / "d.dbf", numbers_dbf(4, {false, true, false, true}));
  auto r = read(dir / "d.shp");
  ASSERT_TRUE(r.ok());
  const auto& f = r.value().features;
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].geometry, Geometry::point(0, 0));
  EXPECT_EQ(f[1].geometry, Geometry::point(2, 2));  // not the shape of the deleted row 1
  EXPECT_EQ(f[1].get(0), FieldValue::integer(2));
  EXPECT_EQ(f[1].fid, 2u);
}

TEST(ShapefileReader, FindsSideFilesInLowerOrUpperCaseOnly) {
  TempDir dir;
  write_bytes(dir / "roads.old.shp", shp_file(1, {Content().i32(1).f64(1).f64(2)}));
  write_bytes(dir / "roads.old.DBF", numbers_dbf(1));
  write_text(dir / "roads.old.Prj", "GEOGCS[\"x\"]");
  auto r = read(dir / "roads.old.shp");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().name, "roads.old");
  EXPECT_EQ(r.value().schema.size(), 1u);
  EXPECT_FALSE(r.value().crs);  // mixed-case .Prj is not looked for
  EXPECT_EQ(sidecar(dir / "roads.old", "dbf"), dir / "roads.old.DBF");
  EXPECT_EQ(sidecar(dir / "roads.old", "prj"), std::nullopt);
}

TEST(ShapefileReader, TakesTheCrsFromTheTrimmedPrj) {
  TempDir dir;
  const std::string wkt =
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]";
  write_bytes(dir / "c.shp", shp_file(1, {}));
  write_text(dir / "c.prj", "\n  " + wkt + "\r\n");
  auto r = read(dir / "c.shp");
  ASSERT_TRUE(r.ok() && r.value().crs);
  EXPECT_EQ(r.value().crs->wkt, wkt);
  EXPECT_EQ(r.value().crs->epsg, 4326u);

  // ESRI texts name their CRS instead of carrying an authority.
  const std::string esri =
      "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
      "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
      "PARAMETER[\"Central_Meridian\",15.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
      "UNIT[\"Meter\",1.0]]";
  write_text(dir / "c.prj", esri);
  r = read(dir / "c.shp");
  ASSERT_TRUE(r.ok() && r.value().crs);
  EXPECT_EQ(r.value().crs->wkt, esri);
  EXPECT_EQ(r.value().crs->epsg, 32633u);

  write_text(dir / "c.prj", "   \n");
  r = read(dir / "c.shp");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().crs);
}

TEST(ShapefileReader, ToleratesDamagedRecordsAndRefusesOtherFiles) {
  TempDir dir;
  // The last record claims more content than the file has: decoded from what is there.
  auto b = shp_file(3, {poly_content(3, {0}, {Coord::xy(0, 0), Coord::xy(1, 1)})});
  put_be(b, 104, 1000);
  b.insert(b.end(), {1, 2, 3});  // stray bytes belong to the cut record
  write_bytes(dir / "x.shp", b);
  auto r = read(dir / "x.shp");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().features.size(), 1u);
  EXPECT_EQ(r.value().features[0].geometry, Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)}));

  // Trailing bytes: fewer than 8 are ignored, 8 or more make one more (empty) record.
  auto t = shp_file(1, {Content().i32(1).f64(1).f64(1)});
  t.resize(t.size() + 7);
  write_bytes(dir / "t.shp", t);
  EXPECT_EQ(read(dir / "t.shp").value().features.size(), 1u);
  t.resize(t.size() + 1);
  write_bytes(dir / "t.shp", t);
  EXPECT_EQ(read(dir / "t.shp").value().features.size(), 2u);

  std::vector<uint8_t> bad(100, 0);
  write_bytes(dir / "bad.shp", bad);
  auto e = read(dir / "bad.shp");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().kind(), gorvex::Error::Kind::InvalidData);
  EXPECT_EQ(e.error().text(), "'" + (dir / "bad.shp") + "' is not a shapefile");

  auto missing = read(dir / "none.shp");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
}

// --- writing -----------------------------------------------------------------

int32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
uint32_t be32_at(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
double f64_at(const std::vector<uint8_t>& b, size_t at) {
  double v;
  std::memcpy(&v, &b[at], 8);
  return v;
}

kxvector::Layer layer_of(std::vector<std::optional<Geometry>> geoms, std::string name = "l") {
  kxvector::Layer l(std::move(name));
  for (auto& g : geoms) {
    kxvector::Feature f;
    f.geometry = std::move(g);
    f.fid = l.features.size();
    l.push(std::move(f));
  }
  return l;
}

TEST(ShapeEncoding, OrientsAndClosesPolygonRings) {
  const Ring ccw = reversed(cw_square(0, 0, 1));
  auto parts = encode_shape(Geometry(kxvector::Polygon{ccw, {cw_square(0.2, 0.2, 0.1)}}));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_LT(kxvector::signed_area(parts[0], kxvector::YAxis::Up), 0);
  EXPECT_GT(kxvector::signed_area(parts[1], kxvector::YAxis::Up), 0);
  EXPECT_EQ(parts[1].front(), parts[1].back());
  EXPECT_TRUE(encode_shape(Geometry::line_string({})).empty());
}

struct TypeCase {
  const char* what;
  std::vector<std::optional<Geometry>> geoms;
  int32_t file_type;
};

class ShapefileWriterType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ShapefileWriterType, ChoosesOneTypeForTheFile) {
  TempDir dir;
  auto r = write(layer_of(GetParam().geoms), dir / "o.shp");
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto shp = read_bytes(dir / "o.shp");
  auto shx = read_bytes(dir / "o.shx");
  EXPECT_EQ(le32_at(shp, 32), GetParam().file_type) << GetParam().what;
  EXPECT_EQ(le32_at(shx, 32), GetParam().file_type);
  EXPECT_EQ(be32_at(shp, 24) * 2, shp.size());
  EXPECT_EQ(be32_at(shx, 24) * 2, shx.size());
  // Every index entry points at its record header.
  for (size_t i = 0; i < GetParam().geoms.size(); ++i) {
    const size_t at = be32_at(shx, 100 + 8 * i) * 2;
    EXPECT_EQ(be32_at(shp, at), i + 1);
    EXPECT_EQ(be32_at(shp, at + 4), be32_at(shx, 104 + 8 * i));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapefileWriterType,
    ::testing::Values(
        TypeCase{"points", {Geometry::point(1, 2)}, 1},
        TypeCase{"point and multipoint", {Geometry::point(1, 2), Geometry(kxvector::MultiPoint{{Coord::xy(3, 4)}})}, 8},
        TypeCase{"lines", {Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)}), std::nullopt}, 3},
        TypeCase{"polygon with z among 2-D ones",
                 {Geometry::polygon(cw_square(0, 0, 1)),
                  Geometry::polygon({Coord::xyz(0, 0, 1), Coord::xyz(0, 1, 1), Coord::xyz(1, 1, 1)})},
                 15},
        TypeCase{"no geometry at all", {std::nullopt, std::nullopt}, 0},
        TypeCase{"empty layer", {}, 0}));

TEST(ShapefileWriter, WritesEmptyLayersAndNullRecords) {
  TempDir dir;
  ASSERT_TRUE(write(layer_of({}), dir / "e.shp").ok());
  auto shp = read_bytes(dir / "e.shp");
  EXPECT_EQ(shp.size(), 100u);
  EXPECT_EQ(read_bytes(dir / "e.shx").size(), 100u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f64_at(shp, 36 + 8 * i), 0.0);
  auto cpg = read_bytes(dir / "e.cpg");
  EXPECT_EQ(std::string(cpg.begin(), cpg.end()), "UTF-8");

  ASSERT_TRUE(write(layer_of({std::nullopt, Geometry::polygon(cw_square(0, 0, 1))}), dir / "n.shp").ok());
  shp = read_bytes(dir / "n.shp");
  EXPECT_EQ(be32_at(shp, 104), 2u);  // 4 bytes: the null type alone
  EXPECT_EQ(le32_at(shp, 108), 0);
  EXPECT_EQ(f64_at(shp, 36 + 16), 1.0);  // x max
}

TEST(ShapefileWriter, RefusesMixedLayersWithoutTouchingAnything) {
  TempDir dir;
  write_text(dir / "m.shp", "old");
  for (auto geoms : std::vector<std::vector<std::optional<Geometry>>>{
           {Geometry::point(0, 0), Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)})},
           {Geometry(kxvector::GeometryCollection{{Geometry::point(0, 0)}})}}) {
    auto r = write(layer_of(geoms, "mixed"), dir / "m.shp");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::Unsupported);
    EXPECT_EQ(r.error().text(), "a shapefile holds one geometry type, and layer 'mixed' mixes types or has collections");
  }
  // A refused table: nothing is written either.
  auto wide = layer_of({Geometry::point(0, 0)});
  for (int i = 0; i < 2047; ++i) wide.add_field({"f" + std::to_string(i), FieldType::Boolean});
  auto r = write(wide, dir / "m.shp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "too many fields for a shapefile");
  EXPECT_EQ(dir.files(), std::vector<std::string>{"m.shp"});
  auto old = read_bytes(dir / "m.shp");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old");
}

TEST(ShapefileWriter, WritesOrRemovesTheProjectionFile) {
  TempDir dir;
  auto l = layer_of({Geometry::point(0, 0)});
  l.set_crs_wkt("GEOGCS[\"mine\"]");
  ASSERT_TRUE(write(l, dir / "p.shp").ok());
  auto prj = read_bytes(dir / "p.prj");
  EXPECT_EQ(std::string(prj.begin(), prj.end()), "GEOGCS[\"mine\"]");
  // A code alone: the stored WKT of the code.
  auto coded = layer_of({Geometry::point(0, 0)});
  coded.set_crs_epsg(32632);
  ASSERT_TRUE(write(coded, dir / "p.shp").ok());
  prj = read_bytes(dir / "p.prj");
  const auto utm32 = gorvex::crs::SpatialRef::from_epsg(32632);
  ASSERT_TRUE(utm32.ok());
  EXPECT_EQ(std::string(prj.begin(), prj.end()), gorvex::crs::wkt::file_wkt(utm32.value()));
  EXPECT_EQ(std::string(prj.begin(), prj.end()).rfind("PROJCS[\"WGS 84 / UTM zone 32N\"", 0), 0u);
  // A WKT naming its code wins over a stale stored code.
  auto named = layer_of({Geometry::point(0, 0)});
  named.set_crs_epsg(4326);
  named.set_crs_wkt(R"(PROJCS["x",GEOGCS["WGS 84"],AUTHORITY["EPSG","32632"]])");
  ASSERT_TRUE(write(named, dir / "p.shp").ok());
  prj = read_bytes(dir / "p.prj");
  EXPECT_EQ(std::string(prj.begin(), prj.end()), gorvex::crs::wkt::file_wkt(utm32.value()));
  auto back = read(dir / "p.shp");
  ASSERT_TRUE(back.ok() && back.value().crs);
  EXPECT_EQ(back.value().crs->epsg, 32632u);
  ASSERT_TRUE(write(layer_of({Geometry::point(0, 0)}), dir / "p.shp").ok());
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"p.cpg", "p.dbf", "p.shp", "p.shx"}));
}

TEST(ShapefileWriter, WritesMissingMeasuresAsNoData) {
  TempDir dir;
  auto l = layer_of({Geometry::point(Coord::xyz(1, 2, 3)),
                     Geometry(kxvector::MultiPoint{{Coord::xyz(1, 2, 3), Coord::xyzm(4, 5, 6, 7)}})});
  ASSERT_TRUE(write(l, dir / "z.shp").ok());
  auto shp = read_bytes(dir / "z.shp");
  ASSERT_EQ(le32_at(shp, 32), 18);
  // Record 1: the point as a one-point MultiPointZ; its measure is no-data.
  const size_t c1 = 108;
  EXPECT_EQ(le32_at(shp, c1 + 36), 1);
  EXPECT_LT(f64_at(shp, c1 + 40 + 16 + 16 + 8 + 16), -1e38);
  auto back = read(dir / "z.shp");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().features[0].geometry, Geometry(kxvector::MultiPoint{{Coord::xyz(1, 2, 3)}}));
  EXPECT_EQ(back.value().features[1].geometry, l.features[1].geometry);
}

TEST(ShapefileWriter, EveryGeometryTypeReadsBackWithItsAttributes) {
  TempDir dir;
  const Ring outer = reversed(cw_square(0, 0, 10));  // counter-clockwise on purpose
  const Ring hole = cw_square(2, 2, 2);
  std::vector<std::pair<std::string, std::vector<Geometry>>> layers = {
      {"pt", {Geometry::point(1, 2), Geometry::point(-3.5, 4.25)}},
      {"ptz", {Geometry::point(Coord::xyzm(1, 2, 3, 4))}},
      {"line", {Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0)})}},
      {"mline", {Geometry(kxvector::MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {Coord::xy(5, 5), Coord::xy(6, 6)}}})}},
      {"poly", {Geometry::polygon(outer, {hole})}},
      {"mpoly", {Geometry(kxvector::MultiPolygon{{kxvector::Polygon{outer, {}}, kxvector::Polygon{cw_square(20, 20, 1), {}}}})}},
      {"mpt", {Geometry(kxvector::MultiPoint{{Coord::xy(1, 1), Coord::xy(2, 2)}})}},
  };
  for (const auto& [name, geoms] : layers) {
    kxvector::Layer l(name);
    l.add_field({"n", FieldType::Integer});
    l.add_field({"label", FieldType::Text});
    for (size_t i = 0; i < geoms.size(); ++i) {
      kxvector::Feature f;
      f.geometry = geoms[i];
      f.attributes = {FieldValue::integer(int64_t(i) * 7), FieldValue::text("é" + std::to_string(i))};
      l.push(std::move(f));
    }
    ASSERT_TRUE(write(l, dir / (name + ".shp")).ok()) << name;
    auto back = read(dir / (name + ".shp"));
    ASSERT_TRUE(back.ok()) << name;
    ASSERT_EQ(back.value().features.size(), geoms.size()) << name;
    for (size_t i = 0; i < geoms.size(); ++i) {
      const auto& f = back.value().features[i];
      EXPECT_EQ(f.get(0), FieldValue::integer(int64_t(i) * 7)) << name;
      EXPECT_EQ(f.get(1), FieldValue::text("é" + std::to_string(i))) << name;
      ASSERT_TRUE(f.geometry) << name;
      if (name == "poly") {
        // Exterior written clockwise, hole counter-clockwise, both read back open.
        EXPECT_EQ(f.geometry, Geometry::polygon(turned(outer), {turned(hole)}));
      } else if (name == "mpoly") {
        EXPECT_EQ(f.geometry, Geometry(kxvector::MultiPolygon{{kxvector::Polygon{turned(outer), {}},
                                                               kxvector::Polygon{cw_square(20, 20, 1), {}}}}));
      } else {
        EXPECT_EQ(f.geometry, geoms[i]) << name;
      }
    }
  }
}

}  // namespace

namespace {

// Damaged copies of a valid set: bytes flipped and files cut at random
// (deterministic) places. Every read ends with a layer or an error.
TEST(ShapefileReader, SurvivesDamagedFiles) {
  TempDir dir;
  kxvector::Layer l("seed");
  l.add_field({"n", FieldType::Integer});
  l.add_field({"t", FieldType::Text});
  l.add_field({"d", FieldType::Date});
  const std::vector<Geometry> geoms = {
      Geometry::polygon(cw_square(0, 0, 10), {reversed(cw_square(2, 2, 2))}),
      Geometry(kxvector::MultiPolygon{{kxvector::Polygon{cw_square(20, 0, 1), {}}, kxvector::Polygon{cw_square(30, 0, 1), {}}}}),
      Geometry::polygon({Coord::xyzm(0, 0, 1, 2), Coord::xyzm(0, 1, 1, 2), Coord::xyzm(1, 1, 1, 2)})};
  for (size_t i = 0; i < geoms.size(); ++i) {
    kxvector::Feature f;
    f.geometry = geoms[i];
    f.attributes = {FieldValue::integer(int64_t(i)), FieldValue::text("é"), FieldValue::date("2020-01-02")};
    l.push(std::move(f));
  }
  ASSERT_TRUE(write(l, dir / "seed.shp").ok());
  const auto shp = read_bytes(dir / "seed.shp");
  const auto dbf = read_bytes(dir / "seed.dbf");
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 300; ++round) {
    auto s = shp, d = dbf;
    for (auto* b : {&s, &d}) {
      const int flips = int(next() % 8);
      for (int k = 0; k < flips; ++k) (*b)[next() % b->size()] = uint8_t(next());
      if (next() % 4 == 0) b->resize(next() % (b->size() + 1));
    }
    write_bytes(dir / "m.shp", s);
    write_bytes(dir / "m.dbf", d);
    auto r = read(dir / "m.shp");
    if (r.ok()) EXPECT_LE(r.value().features.size(), s.size() / 8 + d.size() + 1);
  }
}

}  // namespace

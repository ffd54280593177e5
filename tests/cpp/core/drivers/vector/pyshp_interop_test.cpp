// Shapefile sets exchanged with pyshp, an independent implementation run as a
// black-box oracle in a Python subprocess (skipped when it is not installed).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "core/drivers/vector/shapefile/shapefile.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "vector_lib/ring.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace gorvex::drivers::shapefile;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using json = nlohmann::json;

const std::string kOracle = std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/drivers/vector/pyshp_oracle.py";

// Runs python3 with the oracle script; stdout and the exit status (127 when
// python3 cannot be started).
std::pair<int, std::string> run_oracle(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", kOracle};
  argv.insert(argv.end(), args.begin(), args.end());
  gorvex_test::ProgramRun r = gorvex_test::run_program_status(argv, {.timeout_s = 300});
  return {r.started ? r.exit_code : 127, std::move(r.out)};
}

class PyshpInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
  }

  // pyshp's reading of a set, or a skip when the oracle cannot run.
  std::optional<json> pyshp_read(const std::string& shp) {
    auto [status, out] = run_oracle({"read", shp});
    if (status == 3 || status == 127) return std::nullopt;
    EXPECT_EQ(status, 0) << out;
    return json::parse(out);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  gorvex_test::TempDir tmp_{"gorvex-pyshp"};
  std::string dir_;
};

#define SKIP_WITHOUT_PYSHP(x) \
  if (!(x)) GORVEX_ORACLE_SKIP() << "pyshp (python3 -m pip install pyshp) is not installed"

kxvector::Layer attributed_layer(const std::string& name, std::vector<Geometry> geoms) {
  kxvector::Layer l(name);
  l.add_field({"label", FieldType::Text});
  l.add_field({"count", FieldType::Integer});
  l.add_field({"ratio", FieldType::Float});
  l.add_field({"ok", FieldType::Boolean});
  l.add_field({"day", FieldType::Date});
  l.add_field({"stamp", FieldType::DateTime});
  l.add_field({"raw", FieldType::Blob});
  for (size_t i = 0; i < geoms.size(); ++i) {
    kxvector::Feature f;
    f.geometry = geoms[i];
    f.fid = i;
    if (i == 0)
      f.attributes = {FieldValue::text("Grüße"),      FieldValue::integer(-42),   FieldValue::real(0.5),
                      FieldValue::boolean(true),      FieldValue::date("2024-05-06"),
                      FieldValue::date_time("2024-05-06T07:08:09Z"), FieldValue::blob({0xAB, 0x01})};
    l.push(std::move(f));
  }
  return l;
}

std::vector<Coord> square(double x0, double y0, double s, bool clockwise) {
  std::vector<Coord> r = {Coord::xy(x0, y0), Coord::xy(x0 + s, y0), Coord::xy(x0 + s, y0 + s), Coord::xy(x0, y0 + s)};
  if (clockwise) std::reverse(r.begin(), r.end());
  return r;
}

double ring_area(const json& pts, size_t begin, size_t end) {
  std::vector<Coord> r;
  for (size_t i = begin; i < end; ++i) r.push_back(Coord::xy(pts[i][0], pts[i][1]));
  return kxvector::signed_area(r, kxvector::YAxis::Up);
}

TEST_F(PyshpInterop, ReadsOurFilesOfEveryTypeWithTheirFields) {
  struct Case {
    std::string name;
    std::vector<Geometry> geoms;
    int shape_type;
  };
  std::vector<Case> cases = {
      {"pt", {Geometry::point(1, 2), Geometry::point(3, 4)}, 1},
      {"ptz", {Geometry::point(Coord::xyzm(1, 2, 3, 4)), Geometry::point(Coord::xyz(5, 6, 7))}, 11},
      {"line", {Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)}),
                Geometry(kxvector::MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 0)}, {Coord::xy(2, 2), Coord::xy(3, 3)}}})},
       3},
      {"poly", {Geometry::polygon(square(0, 0, 10, false), {square(2, 2, 2, true)}),
                Geometry(kxvector::MultiPolygon{{kxvector::Polygon{square(0, 0, 1, false), {}},
                                                 kxvector::Polygon{square(5, 5, 1, true), {}}}})},
       5},
      {"polyz", {Geometry::polygon({Coord::xyz(0, 0, 1), Coord::xyz(1, 0, 2), Coord::xyz(1, 1, 3)}),
                 Geometry::polygon(square(3, 3, 1, true))},
       15},
      {"mpt", {Geometry(kxvector::MultiPoint{{Coord::xy(1, 1), Coord::xy(2, 2)}}), Geometry::point(9, 9)}, 8},
  };
  for (const auto& c : cases) {
    auto layer = attributed_layer(c.name, c.geoms);
    ASSERT_TRUE(write(layer, path(c.name + ".shp")).ok()) << c.name;
    auto got = pyshp_read(path(c.name + ".shp"));
    SKIP_WITHOUT_PYSHP(got);
    const json& j = *got;
    EXPECT_EQ(j["shapeType"], c.shape_type) << c.name;
    EXPECT_EQ(j["fields"], json::parse(R"([["label","C",80,0],["count","N",9,0],["ratio","N",24,15],
        ["ok","L",1,0],["day","D",8,0],["stamp","C",29,0],["raw","C",80,0]])"))
        << c.name;
    ASSERT_EQ(j["records"].size(), c.geoms.size());
    // Date-times as GDAL writes them into a text field.
    EXPECT_EQ(j["records"][0], json::parse(R"(["Grüße",-42,0.5,true,"2024-05-06","2024/05/06 07:08:09+00","AB01"])"))
        << c.name;
    // Missing values: blanks for texts (pyshp reads them as ""), no value otherwise.
    EXPECT_EQ(j["records"][1], json::parse(R"(["",null,null,null,null,"",""])")) << c.name;
    for (const auto& s : j["shapes"]) {
      EXPECT_EQ(s["type"], c.shape_type);
      if (c.shape_type % 10 != 5) continue;
      // Every ring closed; the first ring of each polygon clockwise, holes counter-clockwise.
      const auto& pts = s["points"];
      std::vector<size_t> parts = s["parts"].get<std::vector<size_t>>();
      parts.push_back(pts.size());
      for (size_t k = 0; k + 1 < parts.size(); ++k) {
        EXPECT_EQ(pts[parts[k]], pts[parts[k + 1] - 1]) << c.name << " ring " << k << " is not closed";
        const double area = ring_area(pts, parts[k], parts[k + 1]);
        const bool is_hole = c.name == "poly" && s == j["shapes"][0] && k == 1;
        if (is_hole) EXPECT_GT(area, 0) << c.name;
        else EXPECT_LT(area, 0) << c.name;
      }
    }
  }
  // Measures: present ones kept, missing ones written as no-data.
  auto z = pyshp_read(path("ptz.shp"));
  EXPECT_EQ((*z)["shapes"][0]["m"], json::parse("[4.0]"));
  EXPECT_EQ((*z)["shapes"][1]["m"], json::parse("[null]"));
  EXPECT_EQ((*z)["shapes"][1]["z"], json::parse("[7.0]"));
}

// The fixture sets are written once for the whole suite.
class PyshpFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = gorvex_test::make_temp_dir("gorvex-pyshp-fixtures");
    auto [status, out] = run_oracle({"write", dir_});
    available_ = status == 0;
    failure_ = status == 0 || status == 3 || status == 127 ? "" : out;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override { ASSERT_EQ(failure_, ""); }

  kxvector::Layer read_ok(const std::string& name) {
    auto r = read(dir_ + "/" + name);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : kxvector::Layer();
  }
  static inline std::string dir_;
  static inline bool available_ = false;
  static inline std::string failure_;
};

TEST_F(PyshpFixtures, ReadsValuesOfEveryFieldType) {
  SKIP_WITHOUT_PYSHP(available_);
  auto l = read_ok("points.shp");
  ASSERT_EQ(l.features.size(), 2u);
  EXPECT_EQ(l.geometry_type, kxvector::GeometryType::Point);
  std::vector<std::pair<std::string, FieldType>> want = {{"name", FieldType::Text},  {"count", FieldType::Integer},
                                                         {"ratio", FieldType::Float}, {"flt", FieldType::Float},
                                                         {"ok", FieldType::Boolean}, {"day", FieldType::Date}};
  ASSERT_EQ(l.schema.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(l.schema.field(i).name, want[i].first);
    EXPECT_EQ(l.schema.field(i).field_type, want[i].second) << want[i].first;
  }
  EXPECT_EQ(l.features[0].geometry, Geometry::point(1.5, 2.5));
  std::vector<FieldValue> row = {FieldValue::text("Zürich"), FieldValue::integer(42),   FieldValue::real(0.125),
                                 FieldValue::real(-1500),    FieldValue::boolean(true), FieldValue::date("2024-05-06")};
  EXPECT_EQ(l.features[0].attributes, row);
  for (const auto& v : l.features[1].attributes) EXPECT_TRUE(v.is_null());
}

TEST_F(PyshpFixtures, ReadsPolygonsWithHolesAndMultipartLines) {
  SKIP_WITHOUT_PYSHP(available_);
  auto polys = read_ok("polys.shp");
  ASSERT_EQ(polys.features.size(), 2u);
  const auto& p = polys.features[0].geometry->as<kxvector::Polygon>();
  EXPECT_EQ(p.exterior.size(), 4u);  // stored open
  ASSERT_EQ(p.interiors.size(), 1u);
  EXPECT_TRUE(polys.features[1].geometry->is<kxvector::MultiPolygon>());

  auto lines = read_ok("linesz.shp");
  EXPECT_EQ(lines.features[0].geometry,
            Geometry(kxvector::MultiLineString{{{Coord::xyzm(0, 0, 1, 10), Coord::xyzm(1, 1, 2, 20)},
                                                {Coord::xyz(5, 5, 3), Coord::xyzm(6, 6, 4, 40)}}}));
}

TEST_F(PyshpFixtures, SkipsDeletedRecordsWithTheirShapes) {
  SKIP_WITHOUT_PYSHP(available_);
  auto l = read_ok("deleted.shp");
  ASSERT_EQ(l.features.size(), 2u);
  for (const auto& f : l.features) {
    const double i = double(*f.get(0).if_integer());
    EXPECT_EQ(f.geometry, Geometry::point(i, i));
    EXPECT_EQ(f.fid, uint64_t(i));
  }
}

TEST_F(PyshpFixtures, DecodesTheCodePageOfTheCpg) {
  SKIP_WITHOUT_PYSHP(available_);
  EXPECT_EQ(read_ok("cyrillic.shp").features[0].get(0), FieldValue::text("Привет"));
}

TEST_F(PyshpFixtures, ReadsShapesWithoutATable) {
  SKIP_WITHOUT_PYSHP(available_);
  auto l = read_ok("nodbf.shp");
  EXPECT_TRUE(l.schema.empty());
  ASSERT_EQ(l.features.size(), 2u);
  EXPECT_EQ(l.features[0].geometry, Geometry(kxvector::MultiPoint{{Coord::xy(1, 1), Coord::xy(2, 2)}}));
  EXPECT_FALSE(l.features[1].geometry);
}

}  // namespace

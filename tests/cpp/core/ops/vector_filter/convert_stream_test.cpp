// Converting GeoPackage layers batch by batch (into a GeoPackage, FlatGeobuf
// or GeoParquet) gives the file that reading,
// translating and writing whole layers gives, byte for byte; what cannot
// stream is left to the whole road; a failure mid-stream leaves no file.
#include "core/ops/vector_filter/convert_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/temp_dir.h"

namespace gorvex::ops::vector_filter {
namespace {

using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

constexpr double kMarkX = 12345.678125;  // the last point's x, found in the file to damage its row

// Points over more rows than one batch holds, with every field kind and
// nulls; shapes with multi-parts and no-geometry rows; a third small layer.
std::vector<Layer> fixture_layers() {
  Layer points("points");
  points.geometry_type = kxvector::GeometryType::Point;
  points.set_crs_epsg(4326);
  points.schema.add_field(FieldDef("code", FieldType::Integer));
  points.schema.add_field(FieldDef("value", FieldType::Float));
  points.schema.add_field(FieldDef("name", FieldType::Text));
  points.schema.add_field(FieldDef("day", FieldType::Date));
  points.schema.add_field(FieldDef("ok", FieldType::Boolean));
  points.schema.add_field(FieldDef("big", FieldType::Integer));
  points.schema.add_field(FieldDef("seen", FieldType::DateTime));
  const size_t n = 70000;
  for (size_t i = 0; i < n; ++i) {
    kxvector::Feature f;
    f.fid = i + 1;
    const double x = i + 1 == n ? kMarkX : double(i % 500) * 0.5;
    f.geometry = Geometry::point(x, double(i / 500) * 0.25);
    f.attributes = {FieldValue::integer(int64_t(i % 1000)),
                    i % 7 == 0 ? FieldValue::null() : FieldValue::real(double(i) * 0.5),
                    FieldValue::text("name " + std::to_string(i)),
                    FieldValue::date("2000-01-" + std::to_string(10 + i % 19)),
                    FieldValue::boolean(i % 2 == 0),
                    // Only rows of the second batch need more than 32 bits: the declared width depends on them.
                    FieldValue::integer(i > 66000 && i % 3 == 0 ? int64_t(1) << 40 : int64_t(i)),
                    // One time of the last batch does not parse: a column of times becomes texts.
                    i + 2 == n ? FieldValue::text("soon") : FieldValue::date_time("2001-02-03T04:05:06Z")};
    points.features.push_back(std::move(f));
  }

  Layer shapes("shapes");
  shapes.geometry_type = kxvector::GeometryType::MultiPolygon;
  shapes.set_crs_epsg(32633);
  shapes.schema.add_field(FieldDef("kind", FieldType::Text, 12, 0, true));
  shapes.schema.add_field(FieldDef("area", FieldType::Float));
  for (size_t i = 0; i < 300; ++i) {
    kxvector::Feature f;
    f.fid = i + 1;
    const double x = 400000 + double(i) * 100, y = 5000000;
    const std::vector<Coord> a{Coord::xy(x, y), Coord::xy(x + 50, y), Coord::xy(x + 50, y + 50), Coord::xy(x, y)};
    const std::vector<Coord> b{Coord::xy(x, y + 60), Coord::xy(x + 20, y + 60), Coord::xy(x, y + 80),
                               Coord::xy(x, y + 60)};
    if (i % 11 != 5)
      f.geometry = i % 2 ? Geometry::multi_polygon({{a, {}}, {b, {}}}) : Geometry::polygon(a);
    f.attributes = {i % 5 == 0 ? FieldValue::null() : FieldValue::text(i % 3 ? "wood" : "water"),
                    FieldValue::real(double(i) * 2.5)};
    shapes.features.push_back(std::move(f));
  }

  Layer lines("lines");
  lines.geometry_type = kxvector::GeometryType::LineString;
  lines.set_crs_epsg(4326);
  lines.schema.add_field(FieldDef("id", FieldType::Integer));
  for (int64_t i = 0; i < 40; ++i) {
    kxvector::Feature f;
    f.fid = uint64_t(i + 1);
    f.geometry = Geometry::line_string({Coord::xy(double(i), 0), Coord::xy(double(i), 1), Coord::xy(double(i) + 1, 2)});
    f.attributes = {FieldValue::integer(i)};
    lines.features.push_back(std::move(f));
  }
  std::vector<Layer> out;
  out.push_back(std::move(points));
  out.push_back(std::move(shapes));
  out.push_back(std::move(lines));
  return out;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The creation times the writer stamps (to the second) are the only bytes
// two writes of the same layers may differ in.
std::string without_times(std::string bytes) {
  static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.000Z");
  return std::regex_replace(bytes, stamp, "TIME");
}

// The whole road: read every layer, translate, write.
Result<void> whole_road(const std::string& src, const std::string& dst, const std::vector<std::string>& layers,
                        const VectorTranslateOptions& o) {
  VectorOpenOptions open;
  open.layers = layers;
  KX_ASSIGN_OR_RETURN(VectorDataset ds, dataset::open_vector(src, open));
  KX_ASSIGN_OR_RETURN(std::vector<Layer> out, translate(std::move(ds.layers), o));
  return dataset::write_vector(out, dst, VectorWriteOptions{});
}

class ConvertStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new gorvex_test::TempDir("convert-stream");
    src_ = dir_->path() + "/in.gpkg";
    ASSERT_TRUE(dataset::write_vector(fixture_layers(), src_, VectorWriteOptions{}).ok());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static gorvex_test::TempDir* dir_;
  static std::string src_;
};
gorvex_test::TempDir* ConvertStream::dir_ = nullptr;
std::string ConvertStream::src_;

struct Case {
  const char* name;
  std::vector<std::string> layers;
  VectorTranslateOptions options;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  const auto add = [&](const char* name, std::vector<std::string> layers, auto set) {
    Case c{name, std::move(layers), {}};
    set(c.options);
    out.push_back(std::move(c));
  };
  add("all layers", {}, [](VectorTranslateOptions&) {});
  add("one layer", {"points"}, [](VectorTranslateOptions&) {});
  // Values all of their fields' sorts: a plain copy of it reads columns.
  add("one layer of one sort", {"shapes"}, [](VectorTranslateOptions&) {});
  add("where", {"points"}, [](VectorTranslateOptions& o) { o.where = "code < 300 AND value > 1000"; });
  add("where on another layer", {"shapes"}, [](VectorTranslateOptions& o) { o.where = "kind = 'wood'"; });
  add("sql where alias limit", {},
      [](VectorTranslateOptions& o) { o.sql = "SELECT name, code AS c FROM points WHERE code < 20 LIMIT 70000"; });
  add("sql limit across batches", {}, [](VectorTranslateOptions& o) { o.sql = "SELECT * FROM points LIMIT 66000"; });
  // Many equal keys, and nulls: the order must stay stable across batches.
  add("sql order by with limit", {}, [](VectorTranslateOptions& o) {
    o.sql = "SELECT code, name FROM points WHERE code < 900 ORDER BY code DESC LIMIT 500";
  });
  add("sql order by nulls first, option limit", {}, [](VectorTranslateOptions& o) {
    o.sql = "SELECT * FROM points ORDER BY value";
    o.limit = 12000;
  });
  add("sql order by on the one layer read", {"lines"}, [](VectorTranslateOptions& o) {
    o.sql = "SELECT * FROM lines WHERE id > 30 ORDER BY id LIMIT 3";
  });
  add("sql order by, limit beyond the rows", {}, [](VectorTranslateOptions& o) {
    o.sql = "SELECT * FROM shapes ORDER BY kind LIMIT 1000";
  });
  add("sql on the one layer read", {"lines"}, [](VectorTranslateOptions& o) { o.sql = "SELECT id FROM lines"; });
  add("select and limit", {"points"}, [](VectorTranslateOptions& o) {
    o.select = std::vector<std::string>{"day", "big"};
    o.limit = 65600;
  });
  add("limit zero", {"points"}, [](VectorTranslateOptions& o) { o.limit = 0; });
  add("promote to multi and rename", {"lines"}, [](VectorTranslateOptions& o) {
    o.nlt = GeometryConversion::PromoteToMulti;
    o.nln = "multi";
  });
  add("explode", {"shapes"}, [](VectorTranslateOptions& o) { o.explodecollections = true; });
  add("reproject", {"shapes"}, [](VectorTranslateOptions& o) { o.t_srs = crs::SpatialRef::from_epsg(4326).value(); });
  add("spat in another CRS", {}, [](VectorTranslateOptions& o) {
    o.spat = std::array<double, 4>{0, 0, 30, 30};
    o.spat_srs = crs::SpatialRef::from_epsg(4326).value();
  });
  return out;
}

TEST_F(ConvertStream, WritesTheBytesOfTheWholeRoad) {
  int k = 0;
  for (const char* ext : {".gpkg", ".fgb", ".parquet"}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.name) + " into " + ext);
      const std::string whole = dir_->path() + "/whole" + std::to_string(k) + ext;
      const std::string streamed = dir_->path() + "/streamed" + std::to_string(k++) + ext;
      const Result<void> w = whole_road(src_, whole, c.layers, c.options);
      auto r = convert_streaming(src_, streamed, c.layers, c.options, VectorWriteOptions{}, WriteMode::Create);
      if (!w.ok()) {
        // Several layers for a format of one: the whole road's error.
        EXPECT_NE(std::string(ext), ".gpkg") << w.error().text();
        EXPECT_FALSE(r.has_value()) << "streamed what the whole road refuses";
        continue;
      }
      ASSERT_TRUE(r.has_value()) << "did not stream";
      ASSERT_TRUE(r->ok()) << r->error().text();
      const std::string a = read_all(whole), b = read_all(streamed);
      ASSERT_GT(a.size(), 200u);
      EXPECT_TRUE(without_times(a) == without_times(b)) << a.size() << " against " << b.size() << " bytes";
    }
  }
}

TEST_F(ConvertStream, LeavesToTheWholeRoadWhatCannotStream) {
  const std::string dst = dir_->path() + "/declined.gpkg";
  const auto declined = [&](const std::string& to, VectorTranslateOptions o, std::vector<std::string> layers = {},
                            WriteMode mode = WriteMode::Create) {
    return !convert_streaming(src_, to, layers, o, VectorWriteOptions{}, mode).has_value();
  };
  VectorTranslateOptions o;
  EXPECT_TRUE(declined(dir_->path() + "/out.geojson", o, {"points"}));  // no batch writer for the output
  EXPECT_TRUE(declined(dir_->path() + "/out.fgb", o));                 // three layers for a format of one
  o.sql = "SELECT * FROM points ORDER BY code";
  EXPECT_TRUE(declined(dst, o));  // without a limit, the order needs every row
  o.limit = 5;
  o.where = "code > 3";
  EXPECT_TRUE(declined(dst, o));  // the where would come between the order and the limit
  o = {};
  o.sql = "SELEC nothing";
  EXPECT_TRUE(declined(dst, o));  // errors are the whole road's
  o = {};
  o.spat = std::array<double, 4>{0, 0, 1, 1};
  EXPECT_TRUE(declined(dst, o));  // the R-tree reads the box
  o = {};
  o.limit = 3;
  o.explodecollections = true;
  EXPECT_TRUE(declined(dst, o, {"shapes"}));
  o = {};
  o.where = "nosuchfield = 1";
  EXPECT_TRUE(declined(dst, o));
  EXPECT_TRUE(declined(dst, {}, {"nosuchlayer"}));
  o.nln = "x";
  o.where.reset();
  EXPECT_TRUE(declined(dst, o));  // a new name for two layers
  std::ofstream(dst) << "old";
  EXPECT_TRUE(declined(dst, {}, {}, WriteMode::Append));
  EXPECT_EQ(read_all(dst), "old");
}

TEST_F(ConvertStream, ABadRowMidStreamLeavesNoFileAndTheOldOneIntact) {
  // The last point's blob gets an envelope code no writer uses: its row
  // fails after whole batches were written.
  std::string bytes = read_all(src_);
  uint8_t mark[8];
  std::memcpy(mark, &kMarkX, 8);
  const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(mark), 8));
  ASSERT_NE(at, std::string::npos);
  const size_t blob = at - 8 - 5;  // GeoPackage header without envelope, WKB byte order and type
  ASSERT_EQ(bytes.substr(blob, 2), "GP");
  bytes[blob + 3] = char(uint8_t(bytes[blob + 3]) | 0x0E);
  const std::string bad = dir_->path() + "/bad.gpkg";
  std::ofstream(bad, std::ios::binary) << bytes;

  std::vector<std::string> olds;
  for (const char* ext : {".gpkg", ".fgb", ".parquet"}) {
    olds.push_back(dir_->path() + "/old" + ext);
    std::ofstream(olds.back()) << "old";
  }
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_->path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = names();
  std::vector<std::string> targets = olds;
  for (const char* ext : {".gpkg", ".fgb", ".parquet"}) targets.push_back(dir_->path() + "/fresh" + ext);
  for (const std::string& dst : targets) {
    SCOPED_TRACE(dst);
    auto r = convert_streaming(bad, dst, {"points"}, {}, VectorWriteOptions{}, WriteMode::Create);
    // An existing GeoPackage is updated in place, layer by layer, never
    // streamed over: the stream declines it.
    if (dst == olds.front()) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_NE(r->error().text().find("envelope code 7"), std::string::npos) << r->error().text();
  }
  for (const std::string& old : olds) EXPECT_EQ(read_all(old), "old");
  EXPECT_EQ(names(), before);  // no new file, complete or partial
}

}  // namespace
}  // namespace gorvex::ops::vector_filter

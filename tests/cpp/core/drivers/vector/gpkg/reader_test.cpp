#include "core/drivers/vector/gpkg/reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/drivers/vector/gpkg/summary.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"

namespace {

using namespace gorvex::drivers::gpkg;
using kxvector::FieldType;
using kxvector::FieldValue;

// The GeoPackage of make_gpkg.py, made once per test process; none when
// python3 lacks sqlite3 (a generator failure fails the test).
const std::string* fixture() {
  static std::unique_ptr<gorvex_test::TempDir> dir;
  static std::string path;
  if (!dir && gorvex_test::python_can_import("sqlite3")) {
    dir = std::make_unique<gorvex_test::TempDir>("gpkg-reader");
    path = dir->file("small.gpkg");
    const bool made = gorvex_test::run_python_script(
                          gorvex_test::source_path("tests/cpp/core/drivers/vector/gpkg/make_gpkg.py"), {path},
                          {.timeout_s = 60}).has_value();
    EXPECT_TRUE(made) << "make_gpkg.py failed";
  }
  return path.empty() ? nullptr : &path;
}

const kxvector::Layer& layer_named(const std::vector<kxvector::Layer>& layers, const std::string& name) {
  for (const auto& l : layers)
    if (l.name == name) return l;
  static kxvector::Layer none;
  ADD_FAILURE() << "no layer " << name;
  return none;
}

TEST(GpkgReader, ContentsOrderIdsFieldsAndCrs) {
  const std::string* path = fixture();
  if (!path) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  auto db = open_db(*path);
  ASSERT_TRUE(db.ok());
  auto c = contents(*db);
  ASSERT_TRUE(c.ok()) << c.error();
  std::vector<std::string> names;
  for (const auto& e : c->vector) names.push_back(e.table_name);
  // Registered tables first in gpkg_geometry_columns order, then the rest in
  // gpkg_contents order; "gone" has no table.
  EXPECT_EQ(names, (std::vector<std::string>{"pts", "plain", "shapes", "notes", "loose"}));
  ASSERT_EQ(c->raster.size(), 1u);
  EXPECT_EQ(c->raster[0].description, "a tile table");

  auto layers = read_db(*db, {}, std::nullopt);
  ASSERT_TRUE(layers.ok()) << layers.error();
  const auto& pts = layer_named(*layers, "pts");
  std::vector<uint64_t> fids;
  for (const auto& f : pts.features) fids.push_back(f.fid);
  EXPECT_EQ(fids, (std::vector<uint64_t>{static_cast<uint64_t>(-3), 5, 9, 10}));
  ASSERT_TRUE(pts.crs);
  EXPECT_EQ(pts.crs->epsg, 4326u);
  EXPECT_FALSE(pts.crs->wkt);
  EXPECT_EQ(pts.geometry_type, std::nullopt);  // GEOMETRY declares nothing
  const std::vector<std::tuple<std::string, FieldType, uint64_t>> fields = {
      {"n", FieldType::Integer, 0},  {"r", FieldType::Text, 0},     {"s", FieldType::Text, 20},
      {"d", FieldType::Date, 0},     {"t", FieldType::DateTime, 0}, {"b", FieldType::Boolean, 0},
      {"w", FieldType::Text, 50},    {"x", FieldType::Blob, 0},     {"weird \"name\"", FieldType::Integer, 0}};
  ASSERT_EQ(pts.schema.fields().size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(pts.schema.fields()[i].name, std::get<0>(fields[i]));
    EXPECT_EQ(pts.schema.fields()[i].field_type, std::get<1>(fields[i])) << std::get<0>(fields[i]);
    EXPECT_EQ(pts.schema.fields()[i].width, std::get<2>(fields[i])) << std::get<0>(fields[i]);
  }
  // Stored values converted by field type.
  using V = std::vector<FieldValue>;
  EXPECT_EQ(pts.features[0].attributes,
            (V{FieldValue::integer(7), FieldValue::text("1.5"), FieldValue::text("text"), FieldValue::date("2024-01-02"),
               FieldValue::date_time("2024-01-02T03:04:05Z"), FieldValue::boolean(true), FieldValue::text("w"),
               FieldValue::blob({0, 255}), FieldValue::integer(5)}));
  EXPECT_EQ(pts.features[1].attributes,
            (V{FieldValue::integer(12), FieldValue::text("2.5"), FieldValue::text("42"), FieldValue::text("20240102"),
               FieldValue::text("3.25"), FieldValue::boolean(false), FieldValue::text("hi\xEF\xBF\xBD"),
               FieldValue::blob({'a', 'b', 'c'}), FieldValue::null()}));
  EXPECT_EQ(pts.features[2].attributes,
            (V{FieldValue::integer(2), FieldValue::text("7"), FieldValue::text("\x01"), FieldValue::null(),
               FieldValue::null(), FieldValue::boolean(true), FieldValue::null(), FieldValue::text("1"),
               FieldValue::integer(-1)}));
  EXPECT_EQ(pts.features[3].attributes,
            (V{FieldValue::integer(-8), FieldValue::text("1000000000000000000000"), FieldValue::text("x"),
               FieldValue::null(), FieldValue::null(), FieldValue::null(), FieldValue::text("0.1"), FieldValue::null(),
               FieldValue::null()}));
  EXPECT_TRUE(pts.features[1].geometry && pts.features[1].geometry->has_z());
  EXPECT_FALSE(pts.features[2].geometry);
  EXPECT_FALSE(pts.features[3].geometry);

  const auto& plain = layer_named(*layers, "plain");
  fids.clear();
  for (const auto& f : plain.features) fids.push_back(f.fid);
  EXPECT_EQ(fids, (std::vector<uint64_t>{1, 2, 3}));  // by position without a rowid alias
  EXPECT_FALSE(plain.crs);                            // srs 0 "undefined", given as a Real
  EXPECT_EQ(plain.geometry_type, kxvector::GeometryType::Point);
  EXPECT_FALSE(layer_named(*layers, "shapes").crs);  // GDAL's 99999
  const auto& loose = layer_named(*layers, "loose");
  EXPECT_EQ(loose.schema.fields().size(), 2u);  // geom and v: no geometry column without a registration
  EXPECT_FALSE(loose.features[0].geometry);
}

TEST(GpkgReader, BoxFilterWithoutRtreeAndSummaries) {
  const std::string* path = fixture();
  if (!path) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  auto layers = read(*path, {"PLAIN", "notes"}, kxvector::BBox{4, 4, 6, 6});
  ASSERT_TRUE(layers.ok()) << layers.error();
  ASSERT_EQ(layers->size(), 2u);
  EXPECT_EQ((*layers)[0].features.size(), 1u);  // the point at (5, 5); no geometry is dropped
  EXPECT_EQ((*layers)[1].features.size(), 2u);  // no geometry column: the box does not apply

  auto missing = read(*path, {"tiles"}, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "no layer named tiles (layers: pts, plain, shapes, notes, loose)");

  auto summary = summarize(*path);
  ASSERT_TRUE(summary.ok()) << summary.error();
  ASSERT_TRUE(summary->has_value());
  const auto& s = (*summary)->layers;
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].feature_count, 4u);
  EXPECT_EQ(s[0].geometry_type, "Point Z");
  ASSERT_TRUE(s[0].extent);
  EXPECT_EQ(*s[0].extent, (kxvector::BBox{1, 2, 3, 4}));
  EXPECT_EQ(s[0].layer.schema.fields().size(), 9u);
  EXPECT_EQ(s[2].geometry_type, "Polygon Z");  // declared type wins over the point stored
  EXPECT_EQ(s[3].geometry_type, "None");
  EXPECT_EQ(s[3].feature_count, 2u);
  EXPECT_FALSE(s[3].extent);
  ASSERT_EQ((*summary)->raster.size(), 1u);
}

TEST(GpkgReader, TypeNames) {
  const struct {
    const char* declared;
    FieldType type;
    uint64_t width;
  } cases[] = {
      {"VARCHAR(20)", FieldType::Text, 20}, {" text(50) ", FieldType::Text, 50},  {"DOUBLE PRECISION", FieldType::Text, 0},
      {"int", FieldType::Integer, 0},       {"DECIMAL(10,2)", FieldType::Float, 0}, {"", FieldType::Text, 0},
      {"TIMESTAMP", FieldType::DateTime, 0}, {"INT8(+4)", FieldType::Integer, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(field_type(c.declared), std::make_pair(c.type, c.width)) << c.declared;
  EXPECT_EQ(geometry_type(" multipolygon "), kxvector::GeometryType::MultiPolygon);
  EXPECT_EQ(geometry_type("GEOMETRY"), std::nullopt);
}

}  // namespace

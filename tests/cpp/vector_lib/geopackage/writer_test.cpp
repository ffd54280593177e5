#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <sys/stat.h>

#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/geopackage/geopackage.h"

namespace {

using namespace kxvector;
using sqlite::Db;
using sqlite::SqlVal;

Layer roads() {
  Layer layer("roads");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("lanes", FieldType::Integer));
  layer.add_field(FieldDef("FID", FieldType::Integer));
  layer.add_field(FieldDef("fids", FieldType::Integer));
  layer.add_field(FieldDef("open", FieldType::Boolean));
  layer.geometry_type = GeometryType::LineString;
  const uint64_t ids[] = {3, 1, 2};
  for (uint64_t k = 0; k < 3; ++k) {
    Feature f;
    f.fid = ids[k];
    f.geometry = Geometry(LineString{{Coord::xy(double(k), 1), Coord::xy(double(k) + 1, -2)}});
    // No value in FID: the rows take the ids 1, 2, 3 in list order.
    f.attributes = {FieldValue::text("road " + std::to_string(k)), FieldValue::integer(int64_t(k)),
                    FieldValue::null(), FieldValue::integer(7)};
    if (k != 2) f.attributes.push_back(FieldValue::boolean(k == 0));  // the last feature is short
    layer.push(std::move(f));
  }
  return layer;
}

std::vector<std::vector<SqlVal>> rows(const Db& db, std::string_view table) {
  auto r = db.select_all(table);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::vector<std::vector<SqlVal>>{};
}

TEST(GeoPackageWriter, TablesAndRowsOfOneLayer) {
  const Layer layer = roads();
  auto db = geopackage::layers_to_db(std::span(&layer, 1));
  ASSERT_TRUE(db.ok()) << db.error().text();
  // The texts of the metadata tables and the feature table, byte for byte.
  const auto schema = Db::from_bytes(db->to_bytes());
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(geopackage::kSpatialRefSysSql.size(), 193u);
  EXPECT_EQ(geopackage::kContentsSql.size(), 257u);
  EXPECT_EQ(geopackage::kGeometryColumnsSql.size(), 182u);
  EXPECT_EQ(db->table("roads")->columns, (std::vector<std::string>{"fid", "geom", "name", "lanes", "fids", "open"}));

  const auto srs = rows(*db, "gpkg_spatial_ref_sys");
  ASSERT_EQ(srs.size(), 3u);  // the seeded rows only: no CRS means 4326
  EXPECT_EQ(srs[1][0], SqlVal(std::string("Undefined Cartesian SRS")));
  EXPECT_EQ(rows(*db, "gpkg_geometry_columns")[0],
            (std::vector<SqlVal>{SqlVal(std::string("roads")), SqlVal(std::string("geom")),
                                 SqlVal(std::string("LINESTRING")), SqlVal(int64_t{4326}), SqlVal(int64_t{0}),
                                 SqlVal(int64_t{0})}));
  EXPECT_EQ(rows(*db, "gpkg_contents")[0],
            (std::vector<SqlVal>{SqlVal(std::string("roads")), SqlVal(std::string("features")),
                                 SqlVal(std::string("roads")), SqlVal(std::string("")),
                                 SqlVal(std::string("2024-01-01T00:00:00Z")), SqlVal(0.0), SqlVal(-2.0), SqlVal(3.0),
                                 SqlVal(1.0), SqlVal(int64_t{4326})}));
  const auto features = rows(*db, "roads");
  ASSERT_EQ(features.size(), 3u);
  EXPECT_EQ(features[0][0], SqlVal(int64_t{1}));  // fid: the rowid, in list order
  EXPECT_EQ(features[0][2], SqlVal(std::string("road 0")));
  EXPECT_EQ(features[0][5], SqlVal(int64_t{1}));  // Boolean true
  EXPECT_EQ(features[1][5], SqlVal(int64_t{0}));
  EXPECT_TRUE(features[2][5].is_null());  // a short feature

  // Read back by the reader.
  auto back = geopackage::read_first_layer(*db);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->name, "roads");
  EXPECT_EQ(back->geometry_type, GeometryType::LineString);
  EXPECT_EQ(back->crs, (LayerCrs{"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                                 "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]",
                                 4326}));
  ASSERT_EQ(back->features.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(back->features[k].fid, k + 1);
    EXPECT_EQ(back->features[k].geometry, layer.features[k].geometry);
  }
  EXPECT_EQ(back->schema.fields()[3].field_type, FieldType::Integer);  // Boolean comes back as Integer
}

TEST(GeoPackageWriter, SpatialReferenceRows) {
  const struct {
    const char* what;
    std::optional<LayerCrs> crs;
    int64_t srs_id;
    std::optional<std::vector<SqlVal>> added;
  } cases[] = {
      {"EPSG code without WKT", LayerCrs{std::nullopt, 32633}, 32633,
       std::vector<SqlVal>{SqlVal(std::string("EPSG:32633")), SqlVal(int64_t{32633}), SqlVal(std::string("EPSG")),
                           SqlVal(int64_t{32633}), SqlVal(std::string("undefined")), SqlVal()}},
      {"EPSG code with WKT", LayerCrs{"PROJCS[\"mine\"]", 32633}, 32633,
       std::vector<SqlVal>{SqlVal(std::string("EPSG:32633")), SqlVal(int64_t{32633}), SqlVal(std::string("EPSG")),
                           SqlVal(int64_t{32633}), SqlVal(std::string("PROJCS[\"mine\"]")),
                           SqlVal()}},
      {"code unknown to the catalogue", LayerCrs{std::nullopt, 999999}, 999999,
       std::vector<SqlVal>{SqlVal(std::string("EPSG:999999")), SqlVal(int64_t{999999}), SqlVal(std::string("EPSG")),
                           SqlVal(int64_t{999999}), SqlVal(std::string("undefined")), SqlVal()}},
      {"4326 with its own WKT", LayerCrs{"GEOGCS[\"x\"]", 4326}, 4326, std::nullopt},
      {"WKT only: a custom srs", LayerCrs{"LOCAL_CS[\"site grid\",UNIT[\"metre\",1]]", std::nullopt}, 100000,
       std::vector<SqlVal>{SqlVal(std::string("site grid")), SqlVal(int64_t{100000}), SqlVal(std::string("NONE")),
                           SqlVal(int64_t{100000}), SqlVal(std::string("LOCAL_CS[\"site grid\",UNIT[\"metre\",1]]")),
                           SqlVal()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer layer("pts");
    layer.crs = c.crs;
    auto db = geopackage::layers_to_db(std::span(&layer, 1));
    ASSERT_TRUE(db.ok());
    const auto srs = rows(*db, "gpkg_spatial_ref_sys");
    ASSERT_EQ(srs.size(), c.added ? 4u : 3u);
    if (c.added) EXPECT_EQ(srs[3], *c.added);
    EXPECT_EQ(rows(*db, "gpkg_geometry_columns")[0][3], SqlVal(c.srs_id));
    // No features: a Null extent.
    const auto contents = rows(*db, "gpkg_contents")[0];
    for (size_t k = 5; k < 9; ++k) EXPECT_TRUE(contents[k].is_null());
    // The reader gives back what the row says.
    auto back = geopackage::read_first_layer(*db);
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back->crs);
    if (c.srs_id == 100000) EXPECT_EQ(back->crs, (LayerCrs{c.crs->wkt, std::nullopt}));
    else EXPECT_EQ(back->crs->epsg, static_cast<uint32_t>(c.srs_id));
  }
}

// Every writer stores the code the installed rule gives, not the code a
// layer happens to carry: a layer whose text is another CRS than its stored
// code gets the rule's answer, or a custom row when the rule gives none.
TEST(GeoPackageWriter, SpatialReferenceRowsFollowTheInstalledCodeRule) {
  crs_services::install_code_rule([](const Layer& layer) -> std::optional<uint32_t> {
    return layer.crs && layer.crs->wkt && *layer.crs->wkt == "GEOGCS[\"ETRS89\"]" ? std::optional<uint32_t>(4258)
                                                                                 : std::nullopt;
  });
  const struct {
    const char* what;
    LayerCrs crs;
    int64_t srs_id;
    const char* organization;
  } cases[] = {
      {"the rule's code, not the stored one", LayerCrs{"GEOGCS[\"ETRS89\"]", 32633}, 4258, "EPSG"},
      {"no code from the rule: a custom srs", LayerCrs{"GEOGCS[\"mine\"]", 32633}, 100000, "NONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layer layer("pts");
    layer.crs = c.crs;
    auto db = geopackage::layers_to_db(std::span(&layer, 1));
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(rows(*db, "gpkg_geometry_columns")[0][3], SqlVal(c.srs_id));
    const auto srs = rows(*db, "gpkg_spatial_ref_sys");
    ASSERT_EQ(srs.size(), 4u);
    const auto row = std::find_if(srs.begin(), srs.end(), [&](const auto& r) { return r[1] == SqlVal(c.srs_id); });
    ASSERT_NE(row, srs.end());
    EXPECT_EQ((*row)[2], SqlVal(std::string(c.organization)));
  }
  crs_services::install_code_rule(nullptr);
}

TEST(GeoPackageWriter, NamesAreQuotedOrRefused) {
  gorvex_test::TempDir dir("kxvector-gpkg-write");
  const struct {
    std::string layer, field;
    const char* error;
  } refused[] = {
      {"gpkg_contents", "a", "GeoPackage schema error: layer name 'gpkg_contents' is reserved for GeoPackage tables"},
      {"GPKG_extensions", "a", "GeoPackage schema error: layer name 'GPKG_extensions' is reserved for GeoPackage tables"},
      {"pts", "Geom", "GeoPackage schema error: field name 'Geom' is taken by the geometry column"},
  };
  for (const auto& c : refused) {
    Layer layer(c.layer);
    layer.add_field(FieldDef(c.field, FieldType::Text));
    const std::string path = dir.file("refused.gpkg");
    auto r = geopackage::write(layer, path);
    ASSERT_FALSE(r.ok()) << c.layer;
    EXPECT_EQ(r.error().text(), c.error);
    struct stat st;
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "nothing is written";
  }

  // Double quotes inside names are doubled in the CREATE TABLE text.
  Layer layer("a\"b");
  layer.add_field(FieldDef("x\"y", FieldType::Float));
  ASSERT_TRUE(layer.add_feature(Geometry::point(1, 2), {{"x\"y", FieldValue::real(1.5)}}).ok());
  const std::string path = dir.file("quoted.gpkg");
  ASSERT_TRUE(geopackage::write(layer, path).ok());
  auto back = geopackage::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->name, "a\"b");
  ASSERT_EQ(back->schema.size(), 1u);
  EXPECT_EQ(back->schema.fields()[0].name, "x\"y");
  EXPECT_EQ(back->features[0].get(0), FieldValue::real(1.5));

  if (!gorvex_test::python_can_import("sqlite3")) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  const auto out = gorvex_test::run_python_script(gorvex_test::source_path("tests/cpp/support/sqlite_check.py"),
                                                  {path, "SELECT fid, \"x\"\"y\", length(geom) FROM \"a\"\"b\""},
                                                  {.timeout_s = 60});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "ok\n[(1, 1.5, 61)]\n");
}

TEST(GeoPackageWriter, ExtentSkipsEmptyGeometries) {
  Layer layer("c");
  ASSERT_TRUE(layer.add_feature(Geometry(GeometryCollection{})).ok());
  ASSERT_TRUE(layer.add_feature(std::nullopt).ok());
  auto db = geopackage::layers_to_db(std::span(&layer, 1));
  ASSERT_TRUE(db.ok());
  const auto contents = rows(*db, "gpkg_contents")[0];
  for (size_t k = 5; k < 9; ++k) EXPECT_TRUE(contents[k].is_null());
  ASSERT_TRUE(layer.add_feature(Geometry::point(std::nan(""), 5)).ok());
  db = geopackage::layers_to_db(std::span(&layer, 1));
  const auto nan_x = rows(*db, "gpkg_contents")[0];
  EXPECT_EQ(nan_x[5], SqlVal(std::numeric_limits<double>::infinity()));  // no x at all
  EXPECT_EQ(nan_x[6], SqlVal(5.0));
}

TEST(GeoPackageWriter, SchemaTextsByteForByte) {
  gorvex_test::TempDir dir("kxvector-gpkg-ddl");
  Layer layer("roads");
  layer.add_field(FieldDef("name", FieldType::Text));
  layer.add_field(FieldDef("lanes", FieldType::Integer));
  const std::string path = dir.file("roads.gpkg");
  ASSERT_TRUE(geopackage::write(layer, path).ok());
  if (!gorvex_test::python_can_import("sqlite3")) GORVEX_ORACLE_SKIP() << "python3 with sqlite3 is not available";
  const auto out = gorvex_test::run_python_script(gorvex_test::source_path("tests/cpp/support/sqlite_check.py"),
                                                  {path, "SELECT sql FROM sqlite_master ORDER BY rowid"},
                                                  {.timeout_s = 60});
  ASSERT_TRUE(out.has_value());
  const std::string expected =
      "ok\n[("
      "'CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL,srs_id INTEGER NOT NULL,organization TEXT NOT "
      "NULL,organization_coordsys_id INTEGER NOT NULL,definition TEXT NOT NULL,description TEXT)',), ("
      "\"CREATE TABLE gpkg_contents (table_name TEXT NOT NULL,data_type TEXT NOT NULL,identifier TEXT,description "
      "TEXT DEFAULT '',last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ','now')),min_x REAL,"
      "min_y REAL,max_x REAL,max_y REAL,srs_id INTEGER)\",), ("
      "'CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL,column_name TEXT NOT NULL,geometry_type_name "
      "TEXT NOT NULL,srs_id INTEGER NOT NULL,z TINYINT NOT NULL,m TINYINT NOT NULL)',), ("
      "'CREATE TABLE \"roads\" (\\n  fid INTEGER PRIMARY KEY,\\n  \"geom\" BLOB,\\n  \"name\" TEXT,\\n  \"lanes\" "
      "INTEGER\\n)',)]\n";
  EXPECT_EQ(*out, expected);
}

}  // namespace

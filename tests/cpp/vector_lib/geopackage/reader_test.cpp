#include <gtest/gtest.h>

#include "support/file_io.h"
#include "support/temp_dir.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/geopackage/geopackage.h"
#include "vector_lib/test_support.h"

namespace {

using namespace kxvector;
using sqlite::Db;
using sqlite::SqlVal;

SqlVal t(std::string s) { return SqlVal(std::move(s)); }
SqlVal i(int64_t v) { return SqlVal(v); }

// A GeoPackage image in the standard layout (srs_id an INTEGER PRIMARY KEY,
// as most writers declare it), with one feature table.
struct Builder {
  Db db = Db::new_empty();
  Builder() {
    ok(db.create_table(
        "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, organization TEXT NOT "
        "NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT)"));
    ok(db.create_table("CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, "
                       "identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME, min_x DOUBLE, "
                       "min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER)"));
    ok(db.create_table("CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
                       "geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT "
                       "NULL, CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name))"));
  }
  static void ok(const GeoResult<void>& r) { ASSERT_TRUE(r.ok()) << r.error().text(); }
  void row(std::string_view table, std::vector<SqlVal> values) {
    auto r = db.insert(table, std::move(values));
    ASSERT_TRUE(r.ok()) << r.error().text();
  }
  // The srs_id column is the rowid alias: the record holds Null and the id
  // is the rowid (1, 2, 3 in insertion order).
  void srs(std::string org, int64_t org_id, std::string definition) {
    row("gpkg_spatial_ref_sys", {t("name"), SqlVal(), t(org), i(org_id), t(definition), SqlVal()});
  }
};

std::vector<uint8_t> point_blob(double x, double y, int32_t srs = 32633) {
  return Geometry::point(x, y).to_gpkg_wkb(srs);
}

// A GeoPackage blob without envelope around the given WKB.
std::vector<uint8_t> gp_blob(const std::vector<uint8_t>& wkb) {
  std::vector<uint8_t> blob = {'G', 'P', 0, 0x01, 1, 0, 0, 0};
  blob.insert(blob.end(), wkb.begin(), wkb.end());
  return blob;
}

TEST(GeoPackageReader, StandardFileWithRowidAliases) {
  Builder b;
  // srs rows get rowids 1, 2, 3: the ids the geometry column refers to.
  b.srs("EPSG", 32633, "  PROJCS[\"WGS 84 / UTM zone 33N\"]  ");
  b.srs("NONE", 2, "undefined");
  b.srs("EPSG", 4326, "undefined");
  b.ok(b.db.create_table(
      "CREATE TABLE parcels (fid INTEGER PRIMARY KEY AUTOINCREMENT, geom POLYGON, price DECIMAL(10,2), "
      "name TEXT CHECK(name <> 'x,y'), day DATE, mixed, nothing TEXT)"));
  b.row("gpkg_contents", {t("other"), t("attributes")});
  b.row("gpkg_contents", {t("parcels"), t("features")});
  b.row("gpkg_geometry_columns", {t("parcels"), t("geom"), t("multipolygonz"), i(1), i(0), i(0)});
  b.row("parcels", {SqlVal(), SqlVal(point_blob(1, 2)), i(5), t("a"), t("2024-03-01"), i(1), SqlVal()});
  b.row("parcels", {SqlVal(), SqlVal(), SqlVal(2.5), t("b"), t("2024-03-02"), SqlVal(2.5), SqlVal()});
  b.row("parcels", {SqlVal(), SqlVal(), SqlVal(), t("c"), t("x"), SqlVal(), SqlVal()});

  auto layer = geopackage::read_first_layer(b.db);
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  EXPECT_EQ(layer->name, "parcels");
  EXPECT_EQ(layer->geometry_type, GeometryType::MultiPolygon);
  ASSERT_TRUE(layer->crs);
  EXPECT_EQ(layer->crs->epsg, 32633u);
  EXPECT_EQ(layer->crs->wkt, "PROJCS[\"WGS 84 / UTM zone 33N\"]");
  std::vector<std::pair<std::string, FieldType>> fields;
  for (const auto& f : layer->schema.fields()) fields.emplace_back(f.name, f.field_type);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, FieldType>>{{"price", FieldType::Float},
                                                                     {"name", FieldType::Text},
                                                                     {"day", FieldType::Text},
                                                                     {"mixed", FieldType::Float},
                                                                     {"nothing", FieldType::Text}}));
  ASSERT_EQ(layer->features.size(), 3u);
  EXPECT_EQ(layer->features[0].fid, 1u);
  EXPECT_EQ(layer->features[2].fid, 3u);
  EXPECT_EQ(layer->features[0].geometry, Geometry::point(1, 2));
  EXPECT_FALSE(layer->features[1].geometry);
  EXPECT_EQ(layer->features[0].get(0), FieldValue::integer(5));
  EXPECT_EQ(layer->features[1].get(0), FieldValue::real(2.5));
  EXPECT_TRUE(layer->features[2].get(0).is_null());
  EXPECT_EQ(layer->features[0].get(2), FieldValue::text("2024-03-01"));

  // A geometry that does not decode fails the read rather than leaving its
  // feature without geometry; a kind the model has no form for is named.
  const struct {
    const char* name;
    sqlite::Bytes blob;
    GeoError::Kind kind;
    std::string text;
  } refused[] = {
      {"no GP magic", {1, 2, 3}, GeoError::Kind::InvalidWkb, "Invalid WKB at offset 0: missing GP magic"},
      {"a TIN", gp_blob(kxvector::testing::Bytes().header(16).u32(0)), GeoError::Kind::UnsupportedWkbType,
       "Unsupported WKB geometry type 16 (TIN)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Builder bad;
    bad.srs("EPSG", 32633, "undefined");
    bad.ok(bad.db.create_table("CREATE TABLE t (fid INTEGER PRIMARY KEY, geom GEOMETRY)"));
    bad.row("gpkg_contents", {t("t"), t("features")});
    bad.row("gpkg_geometry_columns", {t("t"), t("geom"), t("GEOMETRY"), i(1), i(0), i(0)});
    bad.row("t", {SqlVal(), SqlVal(point_blob(1, 2))});
    bad.row("t", {SqlVal(), SqlVal(c.blob)});
    auto got = geopackage::read_first_layer(bad.db);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().text(), c.text);
  }
}

TEST(GeoPackageReader, CurveColumnsReadLinearised) {
  Builder b;
  b.srs("EPSG", 3857, "undefined");
  b.ok(b.db.create_table("CREATE TABLE arcs (fid INTEGER PRIMARY KEY, geom CURVEPOLYGON)"));
  b.row("gpkg_contents", {t("arcs"), t("features")});
  b.row("gpkg_geometry_columns", {t("arcs"), t("geom"), t("CURVEPOLYGON"), i(1), i(0), i(0)});
  // A CurvePolygon whose ring is one full circle of radius 1.
  b.row("arcs", {SqlVal(), SqlVal(gp_blob(kxvector::testing::Bytes().header(10).u32(1).header(8).u32(3).f64s(
                                      {0, 0, 2, 0, 0, 0})))});
  auto layer = geopackage::read_first_layer(b.db);
  ASSERT_TRUE(layer.ok()) << layer.error().text();
  EXPECT_EQ(layer->geometry_type, GeometryType::Polygon);
  ASSERT_EQ(layer->features.size(), 1u);
  const Polygon& p = layer->features[0].geometry->as<Polygon>();
  EXPECT_NEAR(signed_area(p.exterior, YAxis::Up), 3.14159265, 3e-3);
}

TEST(GeoPackageReader, SpatialReferenceRows) {
  const struct {
    const char* what;
    int64_t srs_id;
    std::string org;
    int64_t org_id;
    std::string definition;
    std::optional<LayerCrs> crs;
  } cases[] = {
      {"EPSG row with its own text", 32633, "EPSG", 32633, " GEOGCS[\"own\"] ", LayerCrs{"GEOGCS[\"own\"]", 32633}},
      // A code gets its WKT from the EPSG catalogue, when the projection
      // library (or another test of this process) has installed one.
      {"EPSG row, undefined text", 32633, "epsg", 32633, "undefined",
       LayerCrs{crs_services::ogc_wkt_from_epsg(32633), 32633}},
      {"code from organization_coordsys_id", 7, "EPSG", 4326, "", LayerCrs{crs_services::ogc_wkt_from_epsg(4326), 4326}},
      {"custom srs keeps its WKT, no code", 100000, "NONE", 100000, "LOCAL_CS[\"site grid\"]",
       LayerCrs{"LOCAL_CS[\"site grid\"]", std::nullopt}},
      {"undefined cartesian", -1, "NONE", -1, "undefined", std::nullopt},
      {"undefined geographic", 0, "NONE", 0, "undefined", std::nullopt},
      {"undefined id with its own WKT", 0, "NONE", 0, "PROJCS[\"x\"]", LayerCrs{"PROJCS[\"x\"]", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Db db = Db::new_empty();
    ASSERT_TRUE(db.create_table("CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER, organization TEXT, "
                                "organization_coordsys_id INTEGER, definition TEXT, description TEXT)")
                    .ok());
    ASSERT_TRUE(db.create_table("CREATE TABLE gpkg_geometry_columns (table_name, column_name, geometry_type_name, "
                                "srs_id, z, m)")
                    .ok());
    ASSERT_TRUE(db.create_table("CREATE TABLE pts (fid INTEGER PRIMARY KEY, geom BLOB)").ok());
    ASSERT_TRUE(db.insert("gpkg_spatial_ref_sys", {t("n"), i(c.srs_id), t(c.org), i(c.org_id), t(c.definition)}).ok());
    ASSERT_TRUE(db.insert("gpkg_geometry_columns", {t("pts"), t("geom"), t("POINT"), i(c.srs_id), i(0), i(0)}).ok());
    auto layer = geopackage::read_first_layer(db);
    ASSERT_TRUE(layer.ok()) << layer.error().text();
    EXPECT_EQ(layer->crs, c.crs);
  }
}

TEST(GeoPackageReader, FallbacksWithoutMetadataTables) {
  // No gpkg_* tables at all: tables by name, a WKB_GEOMETRY column, srs 4326.
  Db db = Db::new_empty();
  ASSERT_TRUE(db.create_table("CREATE TABLE zeta (FID INTEGER, WKB_GEOMETRY BLOB, v TEXT)").ok());
  ASSERT_TRUE(db.create_table("CREATE TABLE alpha (a, b)").ok());
  ASSERT_TRUE(db.create_table("CREATE TABLE sqlite_sequence (name, seq)").ok());
  EXPECT_EQ(geopackage::layer_names(db).value(), (std::vector<std::string>{"alpha", "zeta"}));
  ASSERT_TRUE(db.insert("zeta", {i(10), SqlVal(point_blob(3, 4, 4326)), t("x")}).ok());
  ASSERT_TRUE(db.insert("zeta", {i(11), SqlVal(), SqlVal()}).ok());
  ASSERT_TRUE(db.insert("zeta", {i(-5), SqlVal(), SqlVal()}).ok());
  auto layer = geopackage::extract_layer(db, "zeta");
  ASSERT_TRUE(layer.ok());
  EXPECT_EQ(layer->schema.size(), 1u);  // FID and WKB_GEOMETRY are no fields
  EXPECT_EQ(layer->geometry_type, std::nullopt);
  EXPECT_EQ(layer->crs, (LayerCrs{crs_services::ogc_wkt_from_epsg(4326), 4326}));
  EXPECT_EQ(layer->features[0].geometry, Geometry::point(3, 4));
  // Stored ids, never below the row's position: 10, 11, then 2 for -5.
  EXPECT_EQ(layer->features[0].fid, 10u);
  EXPECT_EQ(layer->features[2].fid, 2u);
  // A table without any geometry-like column reads without geometries.
  ASSERT_TRUE(db.insert("alpha", {i(1), i(2)}).ok());
  auto alpha = geopackage::extract_layer(db, "alpha");
  ASSERT_TRUE(alpha.ok());
  EXPECT_EQ(alpha->schema.size(), 2u);
  EXPECT_FALSE(alpha->features[0].geometry);
}

TEST(GeoPackageReader, LayerListErrors) {
  const struct {
    std::vector<std::pair<std::string, std::string>> contents;
    const char* error;
  } cases[] = {
      {{{"notes", "attributes"}}, "GeoPackage schema error: no feature layers found"},
      {{{"notes", "Features"}}, "GeoPackage schema error: no feature layers found"},
      {{}, "GeoPackage schema error: no feature layers found"},
      {{{"roads", "features"}, {"notes", "features"}}, "GeoPackage schema error: table 'roads' not found"},
  };
  for (const auto& c : cases) {
    Db db = Db::new_empty();
    ASSERT_TRUE(db.create_table("CREATE TABLE gpkg_contents (table_name, data_type)").ok());
    ASSERT_TRUE(db.create_table("CREATE TABLE notes (a)").ok());
    for (const auto& [name, kind] : c.contents) ASSERT_TRUE(db.insert("gpkg_contents", {t(name), t(kind)}).ok());
    auto layer = geopackage::read_first_layer(db);
    ASSERT_FALSE(layer.ok()) << c.error;
    EXPECT_EQ(layer.error().text(), c.error);
  }
  gorvex_test::TempDir dir("kxvector-gpkg-read");
  ASSERT_TRUE(gorvex_test::write_file(dir.file("x.gpkg"), "not a database"));
  EXPECT_EQ(geopackage::read(dir.file("x.gpkg")).error().text(), "Not a valid GeoPackage: Not a SQLite 3 file");
  EXPECT_EQ(geopackage::read(dir.file("missing.gpkg")).error().kind(), GeoError::Kind::Io);
}

}  // namespace

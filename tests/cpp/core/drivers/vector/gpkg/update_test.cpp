#include "core/drivers/vector/gpkg/update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/drivers/vector/gpkg/blob.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/sqlite/db.h"

namespace {

using namespace gorvex::drivers::gpkg_update;
using gorvex::sqlite::Bytes;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

Value text(std::string s) { return Value(std::move(s)); }
Value integer(int64_t v) { return Value(v); }

const char* const kContents =
    "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT "
    "UNIQUE, description TEXT DEFAULT '', last_change DATETIME, min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y "
    "DOUBLE, srs_id INTEGER)";
const char* const kGeometryColumns =
    "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, geometry_type_name "
    "TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL)";
const char* const kSrs =
    "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, organization TEXT NOT "
    "NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT)";

// A feature table "pts" with rows 1..10, sqlite_sequence 25, extent
// (0, 0, 10, 10), srs 4326 and z 0, plus the columns of `extra`.
Database points_database(const std::string& extra = "") {
  Database db;
  db.tables.push_back({"gpkg_spatial_ref_sys", kSrs, {}, {}});
  db.tables.push_back({"gpkg_contents", kContents, {}, {{0}, {2}}});
  db.tables.back().rows.push_back(
      {1, {text("pts"), text("features"), text("pts"), text(""), text("old"), Value(0.0), Value(0.0), Value(10.0),
           Value(10.0), integer(4326)}});
  db.tables.push_back({"gpkg_geometry_columns", kGeometryColumns, {}, {}});
  db.tables.back().rows.push_back({1, {text("pts"), text("geom"), text("POINT"), integer(4326), integer(0), integer(0)}});
  db.tables.push_back({"gpkg_ogr_contents", "CREATE TABLE gpkg_ogr_contents(table_name TEXT, feature_count INTEGER)",
                       {{1, {text("pts"), integer(10)}}}, {}});
  Table pts{"pts", "CREATE TABLE \"pts\" (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, geom POINT" + extra + ")",
            {}, {}};
  for (int64_t i = 1; i <= 10; ++i)
    pts.rows.push_back({i, {Value(), Value(gorvex::drivers::gpkg::encode_geometry(
                                         Geometry::point(double(i % 11), double(10 - i)), 4326))}});
  db.tables.push_back(std::move(pts));
  db.tables.push_back({"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)", {{1, {text("pts"), integer(25)}}}, {}});
  return db;
}

const Row& row_of(const Database& db, std::string_view table, int64_t rowid) {
  for (const auto& r : db.find(table)->rows)
    if (r.first == rowid) return r.second;
  static const Row none;
  ADD_FAILURE() << "no row " << rowid;
  return none;
}

TEST(GpkgUpdate, KeywordsContain) {
  const struct {
    const char* sql;
    const char* keyword;
    bool found;
  } cases[] = {
      {"CREATE TABLE t (a) without\n  rowid", "WITHOUT ROWID", true},
      {"CREATE TABLE t (\"without rowid\" TEXT)", "WITHOUT ROWID", true},
      {"CREATE TABLE t (a) WITHOUTROWID", "WITHOUT ROWID", false},
      {"CREATE TABLE t (autoincrement_count INTEGER)", "AUTOINCREMENT", true},
      {"CREATE TABLE t (id INTEGER PRIMARY KEY)", "AUTOINCREMENT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keywords_contain(c.sql, c.keyword), c.found) << c.sql;
}

TEST(GpkgUpdate, RowOperations) {
  Table t{"t", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)", {}, {}};
  Database::insert(t, {{"v", text("a")}});
  EXPECT_EQ(t.rows.back().first, 1);
  Database::insert(t, {{"ID", integer(7)}, {"v", text("b")}});
  EXPECT_EQ(t.rows.back(), (std::pair<int64_t, Row>{7, {Value(), text("b")}}));
  Database::insert(t, {{"id", integer(7)}, {"v", text("c")}, {"nope", text("x")}});  // replaces row 7
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows.back().second[1], text("c"));
  Database::insert(t, {{"id", text("7")}});  // a text id is no rowid
  EXPECT_EQ(t.rows.back().first, 8);

  Database db;
  db.tables.push_back({"gpkg_contents", kContents, {}, {}});
  auto& contents = db.tables.back();
  contents.rows = {{1, {text("roads"), text("features")}}, {2, {text("other")}}, {3, {text("Roads")}}};
  db.set("GPKG_CONTENTS", "ROADS", "min_x", Value(1.5));
  EXPECT_EQ(contents.rows[0].second[5], Value(1.5));  // short rows are extended, not overrun
  EXPECT_EQ(contents.rows[2].second[5], Value(1.5));
  EXPECT_EQ(contents.rows[1].second.size(), 1u);
  EXPECT_EQ(db.lookup("gpkg_contents", "roads", "data_type"), text("features"));
  EXPECT_FALSE(db.lookup("gpkg_contents", "roads", "no_such_column"));
  EXPECT_FALSE(db.lookup("missing", "roads", "data_type"));

  db.set_sequence("roads", 40);  // creates sqlite_sequence at the end
  ASSERT_EQ(db.tables.back().name, "sqlite_sequence");
  db.set_sequence("roads", 12);
  EXPECT_EQ(db.tables.back().rows, (std::vector<std::pair<int64_t, Row>>{{1, {text("roads"), integer(12)}}}));

  db.tables.push_back({"gpkg_geometry_columns", kGeometryColumns,
                       {{1, {text("roads"), text("g"), text("LINESTRING"), text("4326"), Value(2.9), integer(0)}}},
                       {}});
  const auto g = db.geometry_column("ROADS");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->column, "g");
  EXPECT_EQ(g->srs_id, 0);  // a text srs_id reads as 0
  EXPECT_EQ(g->z, 2);
  EXPECT_FALSE(db.geometry_column("other"));
}

TEST(GpkgUpdate, AppendContinuesRowidsAndKeepsBookkeeping) {
  Database db = points_database();
  kxvector::Layer layer("pts");
  ASSERT_TRUE(layer.add_feature(Geometry::point(20, 8)).ok());
  ASSERT_TRUE(layer.add_feature(Geometry::point(kxvector::Coord::xyz(5, 5, 1))).ok());
  ASSERT_TRUE(layer.add_feature(std::nullopt).ok());
  layer.features[0].fid = 500;  // the feature's own id is not used
  ASSERT_TRUE(db.append("PTS", layer).ok());

  const Table& pts = *db.find("pts");
  ASSERT_EQ(pts.rows.size(), 13u);
  EXPECT_EQ(pts.rows[10].first, 26);
  EXPECT_EQ(pts.rows[12].first, 28);
  EXPECT_EQ(pts.rows[12].second, (Row{Value(), Value()}));
  EXPECT_EQ(row_of(db, "sqlite_sequence", 1)[1], integer(28));
  EXPECT_EQ(row_of(db, "gpkg_ogr_contents", 1)[1], integer(13));
  EXPECT_EQ(row_of(db, "gpkg_geometry_columns", 1)[4], integer(2));
  const Row& c = row_of(db, "gpkg_contents", 1);
  EXPECT_EQ((std::vector<Value>(c.begin() + 5, c.begin() + 9)),
            (std::vector<Value>{Value(0.0), Value(0.0), Value(20.0), Value(10.0)}));
  EXPECT_NE(c[4], text("old"));
  // A point blob carries the table's srs id.
  const Bytes& blob = *pts.rows[10].second[1].if_blob();
  int32_t srs;
  std::memcpy(&srs, blob.data() + 4, 4);
  EXPECT_EQ(srs, 4326);

  // An empty append only refreshes the bookkeeping; a NULL extent is replaced.
  Database empty = points_database();
  empty.set("gpkg_contents", "pts", "min_x", Value());
  ASSERT_TRUE(empty.append("pts", kxvector::Layer("pts")).ok());
  EXPECT_EQ(empty.find("pts")->rows.size(), 10u);
  EXPECT_EQ(row_of(empty, "sqlite_sequence", 1)[1], integer(25));
  EXPECT_EQ(row_of(empty, "gpkg_contents", 1)[5], Value());

  EXPECT_EQ(empty.append("nothing", kxvector::Layer("x")).error().text(), "GeoPackage: no table 'nothing'");
}

TEST(GpkgUpdate, AppendedValuesFollowTheDeclaredType) {
  const struct {
    const char* declared;
    FieldValue value;
    Value stored;
  } cases[] = {
      {"VARCHAR(20)", FieldValue(int64_t{42}), text("42")},
      {"BIGINT", FieldValue(std::string(" -17 ")), integer(-17)},
      {"BIGINT", FieldValue(std::string("1.5")), Value(1.5)},
      {"INTEGER", FieldValue(std::string("abc")), text("abc")},
      {"INTEGER", FieldValue(std::string("99999999999999999999")), Value(1e20)},
      {"DOUBLE", FieldValue(std::string("2e3")), Value(2000.0)},
      {"real", FieldValue(std::string("-Infinity")), Value(-INFINITY)},
      // Spellings outside the table take SQLite's affinity, as sqlite3 would
      // store the value there.
      {"DOUBLE PRECISION", FieldValue(std::string("2e3")), Value(2000.0)},
      {"DOUBLE PRECISION", FieldValue(int64_t{7}), Value(7.0)},
      {"INT64", FieldValue(int64_t{8}), integer(8)},
      {"UNSIGNED BIG INT", FieldValue(1.0), integer(1)},
      {"UNSIGNED BIG INT", FieldValue(2.5), Value(2.5)},
      {"NVARCHAR(10)", FieldValue(int64_t{10}), text("10")},
      {"DATETIME", FieldValue(std::string("2024-05-01 12:00:00")), text("2024-05-01T12:00:00")},
      {"DATETIME", FieldValue::date_time("2024-05-01 12:00:00"), text("2024-05-01T12:00:00")},
      {"DATE", FieldValue(std::string("2024-05-01 12:00:00")), text("2024-05-01 12:00:00")},
      {"INT", FieldValue(2.9), integer(2)},
      {"INT", FieldValue(-2.9), integer(-2)},
      {"INT", FieldValue(NAN), integer(0)},
      {"INT", FieldValue(1e300), integer(INT64_MAX)},
      {"TEXT", FieldValue(1.0), text("1")},
      {"TEXT", FieldValue(0.1), text("0.1")},
      {"NUMERIC", FieldValue(int64_t{3}), Value(3.0)},
      {"BOOLEAN", FieldValue(true), integer(1)},
      {"TEXT", FieldValue(false), text("0")},
      {"REAL", FieldValue(true), integer(1)},
      {"TEXT", FieldValue(Bytes{1, 2}), Value(Bytes{1, 2})},
  };
  for (const auto& c : cases) {
    Database db = points_database(std::string(", \"Population\" ") + c.declared + ", keep TEXT DEFAULT 'x''y'" +
                                  ", n INTEGER DEFAULT -3, e REAL DEFAULT (1 + 1)");
    kxvector::Layer layer("pts");
    layer.add_field(FieldDef("POPULATION", FieldType::Text));
    layer.add_field(FieldDef("fid", FieldType::Integer));  // matches the rowid column: ignored
    layer.add_field(FieldDef("dropped", FieldType::Text));
    kxvector::Feature f;
    f.attributes = {c.value, FieldValue(int64_t{3}), FieldValue(std::string("gone"))};
    layer.push(std::move(f));
    ASSERT_TRUE(db.append("pts", layer).ok());
    const auto& [rowid, row] = db.find("pts")->rows.back();
    EXPECT_EQ(rowid, 26);
    EXPECT_EQ(row, (Row{Value(), Value(), c.stored, text("x'y"), integer(-3), Value()})) << c.declared;
  }
}

TEST(GpkgUpdate, AddLayerMergesSpatialReferenceSystems) {
  Database db;
  db.tables.push_back({"gpkg_spatial_ref_sys", kSrs, {}, {}});
  auto& srs = db.tables.back().rows;
  srs.push_back({-1, {text("u"), Value(), text("NONE"), integer(-1), text("undefined"), Value()}});
  srs.push_back({0, {text("u"), Value(), text("NONE"), integer(0), text("undefined"), Value()}});
  srs.push_back({4326, {text("wgs"), Value(), text("epsg"), integer(4326), text("x"), Value()}});
  srs.push_back({3857, {text("acme"), Value(), text("ACME"), integer(12), text("y"), Value()}});
  srs.push_back({200000, {text("acme2"), Value(), text("ACME"), integer(13), text("z"), Value()}});
  db.tables.push_back({"gpkg_contents", kContents, {}, {{0}, {2}}});
  // An extension row left over from an earlier layer of the same name.
  db.tables.push_back({"gpkg_extensions",
                       "CREATE TABLE gpkg_extensions (table_name TEXT,column_name TEXT,extension_name TEXT NOT NULL,"
                       "definition TEXT NOT NULL,scope TEXT NOT NULL)",
                       {{1, {text("MERC"), text("GEOM"), text("GPKG_RTREE_INDEX"), text("old"), text("old")}}},
                       {{0, 1, 2}}});

  kxvector::Layer merc("merc");
  merc.set_crs_epsg(3857);
  ASSERT_TRUE(merc.add_feature(Geometry::line_string({kxvector::Coord::xy(0, 0), kxvector::Coord::xy(1, 1)})).ok());
  ASSERT_TRUE(db.add_layer(merc).ok());
  // 3857 belongs to another organisation: the new system gets 200001.
  const Table& s = *db.find("gpkg_spatial_ref_sys");
  ASSERT_EQ(s.rows.size(), 6u);
  EXPECT_EQ(s.rows.back().first, 200001);
  EXPECT_EQ(s.rows.back().second[3], integer(3857));
  EXPECT_EQ(row_of(db, "gpkg_contents", 1)[9], integer(200001));
  EXPECT_EQ(row_of(db, "gpkg_geometry_columns", 1)[3], integer(200001));
  const Bytes& blob = *db.find("merc")->rows[0].second[1].if_blob();
  int32_t id;
  std::memcpy(&id, blob.data() + 4, 4);
  EXPECT_EQ(id, 200001);
  EXPECT_EQ(db.find("gpkg_extensions")->rows.size(), 1u);
  EXPECT_EQ(row_of(db, "sqlite_sequence", 1), (Row{text("merc"), integer(1)}));
  EXPECT_TRUE(db.find("rtree_merc_geom_node"));

  // A second layer: its 4326 is the file's row (organisation in another
  // letter case), nothing inserted. A name clashing with an existing table
  // of the new layer is refused before anything changes.
  kxvector::Layer wgs("wgs");
  wgs.set_crs_epsg(4326);
  ASSERT_TRUE(wgs.add_feature(Geometry::point(1, 2)).ok());
  ASSERT_TRUE(db.add_layer(wgs).ok());
  EXPECT_EQ(db.find("gpkg_spatial_ref_sys")->rows.size(), 6u);
  const size_t tables = db.tables.size();
  db.tables.push_back({"rtree_clash_geom_node", "CREATE TABLE rtree_clash_geom_node(nodeno INTEGER PRIMARY KEY,data)",
                       {}, {}});
  kxvector::Layer clash("clash");
  ASSERT_TRUE(clash.add_feature(Geometry::point(1, 2)).ok());
  const auto refused = db.add_layer(clash);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "the GeoPackage has a table named 'rtree_clash_geom_node' that is not a vector layer");
  EXPECT_EQ(db.tables.size(), tables + 1);

  Database bare;
  EXPECT_EQ(bare.add_layer(wgs).error().text(), "not a GeoPackage: no gpkg_spatial_ref_sys");
}

TEST(GpkgUpdate, RemoveLayerTakesEverythingOfIt) {
  gorvex::drivers::gpkg::Builder b;
  kxvector::Layer roads("roads"), rivers("rivers");
  ASSERT_TRUE(roads.add_feature(Geometry::point(1, 2)).ok());
  ASSERT_TRUE(rivers.add_feature(Geometry::point(3, 4)).ok());
  ASSERT_TRUE(b.add_layer(rivers).ok());
  auto image = std::move(b).finish();
  auto rewritten = update_bytes(image, {roads}, false);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().text();
  // Replacing rivers removes every object of the old rivers layer and adds
  // the new one's; roads stays.
  auto replaced = update_bytes(*rewritten, {rivers}, true);
  ASSERT_TRUE(replaced.ok());
  auto dbr = gorvex::sqlite::Db::open(*replaced);
  ASSERT_TRUE(dbr.ok());
  size_t rivers_objects = 0, roads_objects = 0;
  const auto schema = dbr->schema();
  ASSERT_TRUE(schema.ok());
  for (const auto& e : *schema) {
    rivers_objects += e.tbl_name.find("rivers") != std::string::npos;
    roads_objects += e.tbl_name.find("roads") != std::string::npos;
  }
  EXPECT_EQ(rivers_objects, 14u);  // table, 3 shadow tables, virtual table, 7 + 2 triggers
  EXPECT_EQ(roads_objects, 14u);
  auto seq = dbr->table("sqlite_sequence");
  ASSERT_TRUE(seq.ok());
  EXPECT_EQ(seq->rows.size(), 2u);
}

TEST(GpkgUpdate, EmptyUpdateRewritesTheSameDatabase) {
  gorvex::drivers::gpkg::Builder b;
  kxvector::Layer pts("pts");
  pts.add_field(FieldDef("s", FieldType::Text));
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE(pts.add_feature(Geometry::point(i, -i), {{"s", FieldValue(std::string(i % 50 ? 10 : 9000, 'a'))}}).ok());
  ASSERT_TRUE(b.add_layer(pts).ok());
  const auto image = std::move(b).finish();
  auto out = update_bytes(image, {}, false);
  ASSERT_TRUE(out.ok());
  auto a = gorvex::sqlite::Db::open(image), c = gorvex::sqlite::Db::open(*out);
  ASSERT_TRUE(a.ok() && c.ok());
  const auto sa = *a->schema(), sc = *c->schema();
  ASSERT_EQ(sa.size(), sc.size());
  for (size_t i = 0; i < sa.size(); ++i) {
    EXPECT_EQ(sa[i].name, sc[i].name);
    EXPECT_EQ(sa[i].sql, sc[i].sql);
    if (sa[i].type == "table" && sa[i].rootpage)
      EXPECT_EQ(*a->stored_rows(sa[i].rootpage), *c->stored_rows(sc[i].rootpage)) << sa[i].name;
  }
  EXPECT_EQ(c->header_u32(60), 10400u);
  EXPECT_EQ(c->header_u32(68), 0x47504B47u);
}

TEST(GpkgUpdate, RefusesWhatItCannotRebuild) {
  using gorvex::sqlite::writer::write_database_with_indexes;
  const std::vector<Table> base{{"gpkg_contents", kContents, {}, {{0}, {2}}}};
  const struct {
    std::vector<Table> tables;
    std::vector<Index> indexes;
    std::vector<SchemaObject> objects;
    const char* message;
  } cases[] = {
      {{{"t", "CREATE TABLE t (a UNIQUE)", {}, {}}},
       {{"sqlite_autoindex_t_2", "t", "", {0}}},
       {},
       "GeoPackage update: cannot rebuild the indexes of table 't'"},
      {{{"t", "CREATE TABLE t (a UNIQUE, b UNIQUE)", {}, {{0}}}},
       {},
       {},
       "GeoPackage update: cannot rebuild the indexes of table 't'"},
      {{{"t", "CREATE TABLE t (a, b)", {}, {}}},
       {{"ix", "t", "CREATE INDEX ix ON t (a COLLATE NOCASE)", {0}}},
       {},
       "GeoPackage update: index 'ix' is not on plain columns"},
      {{}, {}, {{"widget", "w", "w", "CREATE WIDGET w"}}, "GeoPackage update: schema entry 'w' of type 'widget'"},
      {{{"t", "CREATE TABLE t (a PRIMARY KEY) without\nrowid", {}, {}}},
       {},
       {},
       "GeoPackage update: 't' is a WITHOUT ROWID table"},
  };
  for (const auto& c : cases) {
    std::vector<Table> tables = base;
    tables.insert(tables.end(), c.tables.begin(), c.tables.end());
    auto image = write_database_with_indexes(tables, c.indexes, c.objects, 0, 0);
    auto out = update_bytes(image, {}, false);
    ASSERT_FALSE(out.ok()) << c.message;
    EXPECT_EQ(out.error().text(), c.message);
    // UTF-16 is refused first, whatever else the file holds.
    image[59] = 2;
    EXPECT_EQ(update_bytes(image, {}, false).error().text(), "GeoPackage update: UTF-16 databases cannot be rewritten");
  }
}

TEST(GpkgUpdate, AppendedLayersTakeTheTableCrs) {
  gorvex::drivers::gpkg::Builder b;
  kxvector::Layer merc("merc");
  merc.set_crs_epsg(3857);
  ASSERT_TRUE(merc.add_feature(Geometry::point(0, 0)).ok());
  ASSERT_TRUE(b.add_layer(merc).ok());
  const auto image = std::move(b).finish();
  const auto last_point = [](const std::vector<uint8_t>& out) {
    auto db = gorvex::sqlite::Db::open(out);
    EXPECT_TRUE(db.ok());
    const auto rows = *db->table("merc");
    const auto g = gorvex::drivers::gpkg::decode_geometry(*rows.rows.back()[1].if_blob());
    return std::get<kxvector::Point>(static_cast<const kxvector::GeometryVariant&>(**g)).coord;
  };
  kxvector::Layer plain("merc");  // no CRS: taken as the table's
  ASSERT_TRUE(plain.add_feature(Geometry::point(5, 6)).ok());
  auto out = update_bytes(image, {plain}, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(last_point(*out), kxvector::Coord::xy(5, 6));
  kxvector::Layer geographic = plain;
  geographic.set_crs_epsg(4326);
  geographic.features[0].geometry = Geometry::point(180, 0);
  out = update_bytes(image, {geographic}, false);
  ASSERT_TRUE(out.ok());
  EXPECT_NEAR(last_point(*out).x, 20037508.342789244, 1e-6);
  // A point with no place in the table's CRS fails the append, naming the
  // feature: no infinite coordinates are stored.
  geographic.features[0].geometry = Geometry::point(0, 91);
  out = update_bytes(image, {geographic}, false);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().text().find("failed to reproject feature 0"), std::string::npos) << out.error().text();
}

}  // namespace

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/parquet/metadata.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "vector_lib/geoparquet/geoparquet.h"

namespace {

using namespace kxvector;
namespace pq = kxbase::parquet;
using json = nlohmann::json;

class GeoParquetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
  std::string path(const std::string& name) const { return tmp_.path() + "/" + name; }
  gorvex_test::TempDir tmp_{"gorvex-kxgpq"};
};

pq::FileMetaData footer(const std::string& path) {
  const std::vector<uint8_t> b = gorvex_test::read_bytes(path);
  EXPECT_GE(b.size(), 12u);
  uint32_t len;
  std::memcpy(&len, b.data() + b.size() - 8, 4);
  auto m = pq::parse_file_metadata(std::span(b.data() + b.size() - 8 - len, len));
  EXPECT_TRUE(m.ok());
  return m.ok() ? std::move(m).value() : pq::FileMetaData{};
}

Feature feature(std::optional<Geometry> g, std::vector<FieldValue> values) {
  Feature f;
  f.geometry = std::move(g);
  f.attributes = std::move(values);
  return f;
}

Layer cities() {
  Layer l("cities");
  l.add_field({"name", FieldType::Text});
  l.add_field({"pop", FieldType::Integer});
  l.add_field({"area", FieldType::Float});
  l.add_field({"ok", FieldType::Boolean});
  l.add_field({"founded", FieldType::Date});
  l.add_field({"seen", FieldType::DateTime});
  l.add_field({"doc", FieldType::Json});
  l.add_field({"raw", FieldType::Blob});
  l.add_field({"geometry", FieldType::Text});
  l.push(feature(Geometry::point(8.5, 47.4),
                 {FieldValue::text("Zürich"), FieldValue::integer(421878), FieldValue::real(87.88),
                  FieldValue::boolean(true), FieldValue::date("1218-01-01"),
                  FieldValue::date_time("2024-05-06T07:08:09"), FieldValue::text("{\"a\":1}"),
                  FieldValue::blob({0, 1, 255}), FieldValue::text("not the geometry")}));
  l.push(feature(std::nullopt, {}));
  l.push(feature(Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}),
                 {FieldValue::text("x"), FieldValue::real(2.9), FieldValue::integer(3)}));
  return l;
}

TEST_F(GeoParquetTest, WritesTheSchemaAndExactlyBothMetadataEntries) {
  Layer l = cities();
  l.set_crs_epsg(4326);
  l.set_crs_wkt("GEOGCS[\"WGS 84\"]");
  ASSERT_TRUE(geoparquet::write(l, path("c.parquet")).ok());
  const pq::FileMetaData m = footer(path("c.parquet"));
  struct Col {
    std::string name;
    pq::PhysicalType type;
    std::optional<int32_t> converted;
  };
  using P = pq::PhysicalType;
  // The field named "geometry" keeps its name; the geometry column gives way.
  const std::vector<Col> want = {{"wkb_geometry", P::ByteArray, std::nullopt},  {"name", P::ByteArray, pq::converted::kUtf8},
                                 {"pop", P::Int64, std::nullopt},           {"area", P::Double, std::nullopt},
                                 {"ok", P::Boolean, std::nullopt},          {"founded", P::Int32, pq::converted::kDate},
                                 {"seen", P::Int64, std::nullopt},          {"doc", P::ByteArray, pq::converted::kJson},
                                 {"raw", P::ByteArray, std::nullopt},       {"geometry", P::ByteArray, pq::converted::kUtf8}};
  ASSERT_EQ(m.schema.size(), want.size() + 1);
  EXPECT_EQ(m.schema[0].name, "schema");
  EXPECT_EQ(m.schema[0].num_children, int32_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    const pq::SchemaElement& e = m.schema[i + 1];
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.type, want[i].type) << e.name;
    EXPECT_EQ(e.converted_type, want[i].converted) << e.name;
    EXPECT_EQ(e.repetition, pq::Repetition::Optional) << e.name;
  }
  // Dates as DATE, date-times as local (not UTC-adjusted) millisecond TIMESTAMPs.
  EXPECT_EQ(m.schema[6].logical.kind, pq::LogicalType::Date);
  EXPECT_EQ(m.schema[7].logical.kind, pq::LogicalType::Timestamp);
  EXPECT_EQ(m.schema[7].logical.unit, 1);
  EXPECT_FALSE(m.schema[7].logical.utc);
  ASSERT_EQ(m.key_value.size(), 2u);
  EXPECT_EQ(m.key_value[0].first, "geo");
  EXPECT_EQ(m.key_value[0].second,
            R"({"version":"1.1.0","primary_column":"wkb_geometry","columns":{"wkb_geometry":{"encoding":"WKB",)"
            R"("geometry_types":["Point","Polygon"],"crs":"EPSG:4326"}}})");
  EXPECT_EQ(m.key_value[1].first, "kxvector_field_types");
  EXPECT_EQ(m.key_value[1].second,
            R"({"name":"Text","pop":"Integer","area":"Float","ok":"Boolean","founded":"Date","seen":"DateTime",)"
            R"("doc":"Json","raw":"Blob","geometry":"Text"})");
  EXPECT_EQ(m.num_rows, 3);
  ASSERT_EQ(m.row_groups.size(), 1u);
}

// Without the core's PROJJSON writer installed (as here) the CRS goes out
// as its code or WKT text; a layer without CRS says null, since an absent
// key would mean OGC:CRS84.
TEST_F(GeoParquetTest, GeoMetadataFollowsTheLayer) {
  Layer l("l");
  EXPECT_EQ(geoparquet::geo_metadata(l),
            R"({"version":"1.1.0","primary_column":"geometry","columns":{"geometry":{"encoding":"WKB",)"
            R"("geometry_types":["Geometry"],"crs":null}}})");
  EXPECT_EQ(geoparquet::field_types_metadata(l), "{}");
  l.geometry_type = GeometryType::MultiPolygon;
  l.push(feature(Geometry::point(0, 0), {}));
  l.set_crs_wkt("LOCAL_CS[\"x\"]");
  EXPECT_EQ(geoparquet::geo_metadata(l),
            R"({"version":"1.1.0","primary_column":"geometry","columns":{"geometry":{"encoding":"WKB",)"
            R"("geometry_types":["MultiPolygon"],"crs":"LOCAL_CS[\"x\"]"}}})");
}

TEST_F(GeoParquetTest, ReadsBackFieldsValuesAndGeometries) {
  Layer l = cities();
  l.set_crs_epsg(3857);
  ASSERT_TRUE(geoparquet::write(l, path("c.parquet")).ok());
  auto r = geoparquet::read(path("c.parquet"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Layer& back = r.value();
  EXPECT_EQ(back.name, "layer");
  ASSERT_TRUE(back.crs);
  EXPECT_EQ(back.crs->epsg, 3857u);
  EXPECT_EQ(back.geometry_type, GeometryType::Point);
  ASSERT_EQ(back.schema.size(), l.schema.size());
  for (size_t i = 0; i < l.schema.size(); ++i) {
    const std::string& want = l.schema.fields()[i].name;
    EXPECT_EQ(back.schema.fields()[i].name, want);
    EXPECT_EQ(back.schema.fields()[i].field_type, l.schema.fields()[i].field_type) << want;
  }
  ASSERT_EQ(back.features.size(), 3u);
  const Feature& a = back.features[0];
  EXPECT_EQ(a.geometry, l.features[0].geometry);
  EXPECT_EQ(a.attributes[0], FieldValue::text("Zürich"));
  EXPECT_EQ(a.attributes[4], FieldValue::date("1218-01-01"));
  EXPECT_EQ(a.attributes[5], FieldValue::date_time("2024-05-06T07:08:09"));
  EXPECT_EQ(a.attributes[6], FieldValue::text("{\"a\":1}"));
  EXPECT_EQ(a.attributes[7], FieldValue::blob({0, 1, 255}));
  EXPECT_EQ(a.attributes[8], FieldValue::text("not the geometry"));
  const Feature& b = back.features[1];
  EXPECT_FALSE(b.geometry);
  for (const FieldValue& v : b.attributes) EXPECT_TRUE(v.is_null());
  // Values of another kind than their column: converted or written as null.
  const Feature& c = back.features[2];
  EXPECT_EQ(c.fid, 2u);
  EXPECT_EQ(c.attributes[1], FieldValue::integer(2));
  EXPECT_EQ(c.attributes[2], FieldValue::real(3.0));
}

// A Date or DateTime field with a value that is no date of its kind stays
// text, so nothing is altered; the field types entry keeps the kinds.
TEST_F(GeoParquetTest, DateFieldsHoldingOtherTextsStayText) {
  Layer l("d");
  l.add_field({"day", FieldType::Date});
  l.add_field({"stamp", FieldType::DateTime});
  l.push(feature(Geometry::point(0, 0), {FieldValue::date("2024-02-29"), FieldValue::date_time("2024-02-29T10:00:00")}));
  l.push(feature(Geometry::point(1, 1), {FieldValue::date("spring"), FieldValue::date_time("soon")}));
  ASSERT_TRUE(geoparquet::write(l, path("d.parquet")).ok());
  const pq::FileMetaData m = footer(path("d.parquet"));
  for (size_t i : {2, 3}) {
    EXPECT_EQ(m.schema[i].type, pq::PhysicalType::ByteArray) << m.schema[i].name;
    EXPECT_EQ(m.schema[i].converted_type, pq::converted::kUtf8) << m.schema[i].name;
  }
  auto r = geoparquet::read(path("d.parquet"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().features[1].attributes[0], FieldValue::date("spring"));
  EXPECT_EQ(r.value().features[1].attributes[1], FieldValue::date_time("soon"));
}

TEST_F(GeoParquetTest, ConvertsValuesToTheirColumnKind) {
  Layer l("v");
  l.add_field({"i", FieldType::Integer});
  l.add_field({"t", FieldType::Text});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<FieldValue, FieldValue>> ints = {
      {FieldValue::real(2.9), FieldValue::integer(2)},
      {FieldValue::real(-2.9), FieldValue::integer(-2)},
      {FieldValue::real(nan), FieldValue::integer(0)},
      {FieldValue::real(1e300), FieldValue::integer(std::numeric_limits<int64_t>::max())},
      {FieldValue::text("5"), FieldValue::null()},
  };
  const std::vector<std::pair<FieldValue, FieldValue>> texts = {
      {FieldValue::integer(42), FieldValue::text("42")},   {FieldValue::real(1.0), FieldValue::text("1")},
      {FieldValue::real(0.1), FieldValue::text("0.1")},    {FieldValue::boolean(true), FieldValue::text("true")},
      {FieldValue::blob({1}), FieldValue::null()},
  };
  for (size_t i = 0; i < ints.size(); ++i) l.push(feature(std::nullopt, {ints[i].first, texts[i].first}));
  ASSERT_TRUE(geoparquet::write(l, path("v.parquet")).ok());
  auto r = geoparquet::read(path("v.parquet"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  for (size_t i = 0; i < ints.size(); ++i) {
    EXPECT_EQ(r.value().features[i].attributes[0], ints[i].second) << i;
    EXPECT_EQ(r.value().features[i].attributes[1], texts[i].second) << i;
  }
}

TEST_F(GeoParquetTest, SplitsRowGroupsAtTheLimit) {
  Layer l("big");
  l.add_field({"n", FieldType::Integer});
  l.features.resize(1'048'577);
  for (size_t i = 0; i < l.features.size(); ++i) l.features[i].attributes = {FieldValue::integer(int64_t(i))};
  ASSERT_TRUE(geoparquet::write(l, path("big.parquet")).ok());
  const pq::FileMetaData m = footer(path("big.parquet"));
  ASSERT_EQ(m.row_groups.size(), 2u);
  EXPECT_EQ(m.row_groups[0].num_rows, 1'048'576);
  EXPECT_EQ(m.row_groups[1].num_rows, 1);
  auto r = geoparquet::read(path("big.parquet"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().features.size(), l.features.size());
  EXPECT_EQ(r.value().features.back().attributes[0], FieldValue::integer(1'048'576));
  EXPECT_EQ(r.value().features.back().fid, 1'048'576u);
}

TEST_F(GeoParquetTest, ReadsTheMetadataEntriesLeniently) {
  struct Case {
    std::string geo;
    std::optional<std::string> primary, wkt;
    std::optional<uint32_t> epsg;
  };
  const std::vector<Case> cases = {
      {R"({"primary_column":"geom","columns":{"geom":{"crs":{"id":{"authority":"epsg","code":4326}}}}})", "geom",
       std::nullopt, 4326},
      {R"({"primary_column":"g","columns":{"g":{"crs":{"id":{"authority":"EPSG","code":"4326"}}}}})", "g",
       std::nullopt, std::nullopt},
      {R"({"primary_column":"g","columns":{"g":{"crs":"my own crs"}}})", "g", "my own crs", std::nullopt},
      {R"({"columns":{"g":{"crs":"EPSG:3857"}}})", std::nullopt, std::nullopt, std::nullopt},
      // No "crs" key: OGC:CRS84; null: unknown.
      {R"({"primary_column":"g","columns":{"g":{"encoding":"WKB"}}})", "g", std::nullopt, 4326},
      {R"({"primary_column":"g","columns":{"g":{"crs":null}}})", "g", std::nullopt, std::nullopt},
      {R"({"primary_column":"g","columns":{"g":{"crs":"EPSG:2056"}}})", "g", std::nullopt, 2056},
      {R"({"primary_column":"g","columns":{"g":{"crs":{"type":"GeographicCRS","name":"WGS 84",)"
       R"("id":{"authority":"OGC","code":"CRS84"}}}}})", "g", std::nullopt, 4326},
      {R"({"primary_column":"g","columns":{"g":{"crs":{"type":"ProjectedCRS","name":"x",)"
       R"("ids":[{"authority":"EPSG","code":32632}]}}}})", "g", std::nullopt, 32632},
      {R"([1,2])", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto m = geoparquet::parse_geo_metadata(c.geo);
    ASSERT_TRUE(m.ok()) << c.geo;
    EXPECT_EQ(m.value().primary_column, c.primary) << c.geo;
    EXPECT_EQ(m.value().crs_wkt, c.wkt) << c.geo;
    EXPECT_EQ(m.value().crs_epsg, c.epsg) << c.geo;
  }
  auto bad = geoparquet::parse_geo_metadata(std::string("{"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("invalid 'geo' metadata JSON: ", 0), 0u);
  auto types = geoparquet::parse_field_types(std::string(R"({"a":"Number","b":"Date","c":3})"));
  ASSERT_TRUE(types.ok());
  EXPECT_EQ(types.value(), (std::map<std::string, FieldType>{{"b", FieldType::Date}}));
  auto bad_types = geoparquet::parse_field_types(std::string("nope"));
  ASSERT_FALSE(bad_types.ok());
  EXPECT_EQ(bad_types.error().message().rfind("invalid 'kxvector_field_types' metadata JSON: ", 0), 0u);
}

TEST_F(GeoParquetTest, RefusesFilesThatAreNotParquet) {
  gorvex_test::write_file(path("x.parquet"), "PAR1 but nothing else");
  auto r = geoparquet::read(path("x.parquet"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::GeoParquet);
  EXPECT_EQ(r.error().message().rfind("failed opening parquet file: ", 0), 0u);
  EXPECT_EQ(geoparquet::read(path("missing.parquet")).error().kind(), GeoError::Kind::Io);
}

// pyarrow, an independent reader, sees our schema, metadata and values.
TEST_F(GeoParquetTest, PyarrowReadsOurFiles) {
  if (!gorvex_test::python_can_import("pyarrow.parquet, shapely"))
    GORVEX_ORACLE_SKIP() << "pyarrow and shapely are not installed";
  Layer l = cities();
  ASSERT_TRUE(geoparquet::write(l, path("c.parquet")).ok());
  const std::string script = R"(
import json, sys
import pyarrow.parquet as pq, shapely
t = pq.read_table(sys.argv[1])
md = pq.read_metadata(sys.argv[1])
out = {"names": t.schema.names, "types": [str(f.type) for f in t.schema],
       "keys": [k.decode() for k in (t.schema.metadata or {}).keys()],
       "rows": t.num_rows, "groups": md.num_row_groups,
       "geoms": [None if g is None else shapely.from_wkb(g).wkt for g in t.column(json.loads(t.schema.metadata[b"geo"])["primary_column"]).to_pylist()],
       "pop": t.column("pop").to_pylist(), "name": t.column("name").to_pylist(),
       "dates": [None if v is None else v.isoformat() for k in ("founded", "seen") for v in t.column(k).to_pylist()]}
print(json.dumps(out))
)";
  gorvex_test::ProgramRun run = gorvex_test::run_python_code(script, {path("c.parquet")}, {.timeout_s = 120});
  ASSERT_TRUE(run.ok()) << run.out;
  const json got = json::parse(run.out);
  EXPECT_EQ(got["names"], json::parse(R"(["wkb_geometry","name","pop","area","ok","founded","seen","doc","raw","geometry"])"));
  // The JSON column: a string, or pyarrow's JSON extension type where it has one.
  json types = got["types"];
  EXPECT_TRUE(types[7] == "string" || types[7] == "extension<arrow.json>") << types[7];
  types[7] = "string";
  EXPECT_EQ(types, json::parse(R"(["binary","string","int64","double","bool","date32[day]","timestamp[ms]","string","binary","string"])"));
  EXPECT_EQ(got["keys"], json::parse(R"(["geo","kxvector_field_types"])"));
  EXPECT_EQ(got["rows"], 3);
  EXPECT_EQ(got["groups"], 1);
  EXPECT_EQ(got["geoms"], json::parse(R"j(["POINT (8.5 47.4)", null, "POLYGON ((0 0, 1 0, 1 1, 0 0))"])j"));
  EXPECT_EQ(got["pop"], json::parse("[421878, null, 2]"));
  EXPECT_EQ(got["name"], json::parse(R"(["Zürich", null, "x"])"));
  EXPECT_EQ(got["dates"], json::parse(R"(["1218-01-01", null, null, "2024-05-06T07:08:09", null, null])"));
}

}  // namespace

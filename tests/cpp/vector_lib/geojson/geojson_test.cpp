#include "vector_lib/geojson/geojson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/temp_dir.h"

namespace kxvector::geojson {
namespace {

Layer read_ok(const std::string& text) {
  auto r = parse_str(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : Layer();
}

TEST(GeoJsonReader, EmptyCollection) {
  Layer l = read_ok(R"({"type":"FeatureCollection","features":[]})");
  EXPECT_EQ(l.name, "layer");
  EXPECT_TRUE(l.schema.empty());
  EXPECT_TRUE(l.features.empty());
  EXPECT_FALSE(l.geometry_type);
  EXPECT_FALSE(l.crs);
}

TEST(GeoJsonReader, InfersFieldsInFirstSeenOrderAndStoresValuesByKind) {
  Layer l = read_ok(R"({"type":"FeatureCollection","features":[
    {"type":"Feature","geometry":null,"properties":{"a":1,"b":null}},
    {"type":"Feature","properties":{"a":2.5,"c":"x"}},
    {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"big":12345678901234567890,
      "d":"2024-05-31","j":{"k":[1,2.5,"s"]},"mixed":1}},
    {"type":"Feature","geometry":null,"properties":{"mixed":true,"d2":"2024-05-31"}},
    {"type":"Feature","geometry":null,"properties":{"d2":"2024/05/31"}}]})");
  ASSERT_EQ(l.schema.size(), 8u);
  const std::vector<std::pair<std::string, FieldType>> expected = {
      {"a", FieldType::Float}, {"b", FieldType::Text},    {"c", FieldType::Text},
      {"big", FieldType::Float}, {"d", FieldType::Date}, {"j", FieldType::Json},
      {"mixed", FieldType::Text}, {"d2", FieldType::Text}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(l.schema.field(i).name, expected[i].first);
    EXPECT_EQ(l.schema.field(i).field_type, expected[i].second) << expected[i].first;
    EXPECT_TRUE(l.schema.field(i).nullable);
  }
  EXPECT_EQ(l.features[0].get(0), FieldValue::real(1));
  EXPECT_TRUE(l.features[0].get(1).is_null());
  EXPECT_EQ(l.features[1].get(0), FieldValue::real(2.5));
  EXPECT_EQ(l.features[1].get(2), FieldValue::text("x"));
  // Past 2^63 - 1: a Float field, never a clamped Integer.
  EXPECT_EQ(l.features[2].get(3), FieldValue::real(12345678901234567890.0));
  EXPECT_EQ(l.features[2].get(4), FieldValue::date("2024-05-31"));
  EXPECT_EQ(l.features[2].get(5), FieldValue::text(R"({"k":[1,2.5,"s"]})"));
  // A Text field keeps each value's own kind.
  EXPECT_EQ(l.features[2].get(6), FieldValue::real(1));
  EXPECT_EQ(l.features[3].get(6), FieldValue::boolean(true));
  EXPECT_EQ(l.features[3].get(7), FieldValue::text("2024-05-31"));
  for (size_t i = 0; i < l.features.size(); ++i) EXPECT_EQ(l.features[i].fid, i);
  EXPECT_FALSE(l.features[0].geometry);
  EXPECT_EQ(l.geometry_type, GeometryType::Point);  // from the first feature that has one
}

TEST(GeoJsonReader, IntegerLiteralsKeepEveryDigit) {
  // 2^53 + 1 has no float64 of its own; an exponent form is still a number.
  Layer l = read_ok(R"({"type":"FeatureCollection","features":[
      {"type":"Feature","geometry":null,"properties":{"i":9007199254740993,"j":{"k":-9223372036854775807}}},
      {"type":"Feature","geometry":null,"properties":{"i":1000,"j":null,"e":1e3}}]})");
  EXPECT_EQ(l.schema.field(0).field_type, FieldType::Integer);
  EXPECT_EQ(l.features[0].get(0), FieldValue::integer(9007199254740993));
  EXPECT_EQ(l.features[1].get(0), FieldValue::integer(1000));
  // A number written with an exponent is a real, as the other readers type it.
  EXPECT_EQ(l.schema.field(2).field_type, FieldType::Float);
  EXPECT_EQ(l.features[0].get(1), FieldValue::text(R"({"k":-9223372036854775807})"));
}

TEST(GeoJsonReader, LoneFeatureAndBareGeometry) {
  Layer f = read_ok(R"({"type":"Feature","id":7,"bbox":[0,0,1,1],"geometry":{"type":"Point","coordinates":[1,2]},
                       "properties":{"n":"x"}})");
  ASSERT_EQ(f.features.size(), 1u);
  EXPECT_EQ(f.features[0].fid, 0u);
  EXPECT_EQ(f.schema.field(0).name, "n");

  Layer g = read_ok(R"({"type":"Point","coordinates":[1,2,3,4]})");
  ASSERT_EQ(g.features.size(), 1u);
  EXPECT_TRUE(g.schema.empty());
  EXPECT_EQ(*g.features[0].geometry, Geometry(Point{Coord::xyz(1, 2, 3)}));
  EXPECT_EQ(g.geometry_type, GeometryType::Point);
}

TEST(GeoJsonReader, PolygonRingsAreHeldOpenLinesKeepEveryPosition) {
  Layer p = read_ok(R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})");
  EXPECT_EQ(p.features[0].geometry->as<Polygon>().exterior.size(), 3u);
  Layer l = read_ok(R"({"type":"LineString","coordinates":[[0,0],[1,0],[1,1],[0,0]]})");
  EXPECT_EQ(l.features[0].geometry->as<LineString>().coords.size(), 4u);
}

// An empty array of rings is the empty polygon (no ring), written back as [].
TEST(GeoJsonReader, EmptyCoordinateArraysAreEmptyGeometries) {
  for (const char* text : {R"({"type":"Polygon","coordinates":[]})", R"({"type":"MultiPolygon","coordinates":[[]]})"}) {
    SCOPED_TRACE(text);
    Layer l = read_ok(text);
    ASSERT_EQ(l.features.size(), 1u);
    ASSERT_TRUE(l.features[0].geometry);
    EXPECT_TRUE(l.features[0].geometry->is_empty());
    EXPECT_NE(to_string(l).find(std::string(text).substr(8)), std::string::npos) << to_string(l);
  }
}

struct ErrorCase {
  std::string text;
  std::string message;
};

class GeoJsonReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GeoJsonReaderError, FailsWithDisplayText) {
  auto r = parse_str(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error().text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, GeoJsonReaderError,
    ::testing::Values(
        ErrorCase{R"({"type":"Point"})", "GeoJSON missing required field 'coordinates'"},
        ErrorCase{R"({"type":"point","coordinates":[0,0]})", "Unknown GeoJSON type 'point'"},
        ErrorCase{"[1,2]", "GeoJSON missing required field 'geometry.type'"},
        ErrorCase{R"({"type":"FeatureCollection"})", "GeoJSON missing required field 'features'"},
        ErrorCase{R"({"type":"FeatureCollection","features":[{"type":"feature"}]})",
                  "Unknown GeoJSON type 'feature'"},
        ErrorCase{R"({"type":"FeatureCollection","features":[3]})", "Unknown GeoJSON type ''"},
        ErrorCase{R"({"type":"Point","coordinates":[1]})", "GeoJSON parse error at offset 0: missing y"},
        ErrorCase{R"({"type":"Point","coordinates":["1",2]})", "GeoJSON parse error at offset 0: missing x"},
        ErrorCase{R"({"type":"Point","coordinates":1})", "GeoJSON parse error at offset 0: coordinate must be array"},
        ErrorCase{R"({"type":"LineString","coordinates":{}})",
                  "GeoJSON parse error at offset 0: expected coord array"},
        ErrorCase{R"({"type":"Polygon","coordinates":{}})", "GeoJSON missing required field 'polygon coordinates'"},
        ErrorCase{R"({"type":"MultiLineString"})", "GeoJSON missing required field 'MultiLineString coordinates'"},
        ErrorCase{R"({"type":"MultiPolygon","coordinates":[1]})", "GeoJSON missing required field 'polygon rings'"},
        ErrorCase{R"({"type":"GeometryCollection"})", "GeoJSON missing required field 'geometries'"},
        ErrorCase{R"({"type":"","coordinates":[0,0]})", "Unknown GeoJSON type ''"},
        // NaN and Infinity are read as the other readers read them; other
        // spellings are not numbers.
        ErrorCase{R"({"type":"Point","coordinates":[NaX,0]})", "GeoJSON parse error at offset 31: unexpected byte 0x4E"},
        ErrorCase{R"({"type":"Point","coordinates":[Inf,0]})",
                  "GeoJSON parse error at offset 31: unexpected byte 0x49"}));

TEST(GeoJsonDocument, StringIdsStacMembersNameAndCrsAsOtherReadersTakeThem) {
  // String ids become a leading "id" field (a property "id" does not replace
  // them; a numeric id beside them is its JSON text); the document names the
  // layer; OGC's CRS84 is EPSG:4326.
  auto r = parse_document(R"({"type":"FeatureCollection","name":"roads",
    "crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:OGC:1.3:CRS84"}},"features":[
    {"type":"Feature","id":"a","geometry":null,"properties":{"id":"p","v":1}},
    {"type":"Feature","id":7,"geometry":null,"properties":{"v":2}},
    {"type":"Feature","geometry":null,"properties":{}}]})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const Layer& l = r.value();
  EXPECT_EQ(l.name, "roads");
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(l.crs->epsg, std::optional<uint32_t>(4326));
  ASSERT_EQ(l.schema.size(), 2u);
  EXPECT_EQ(l.schema.field(0).name, "id");
  EXPECT_EQ(l.schema.field(0).field_type, FieldType::Text);
  EXPECT_EQ(l.features[0].attributes[0], FieldValue::text("a"));
  EXPECT_EQ(l.features[1].attributes[0], FieldValue::text("7"));
  EXPECT_TRUE(l.features[2].attributes[0].is_null());
  EXPECT_EQ(l.features[1].attributes[1], FieldValue::integer(2));

  // A STAC item: its top-level members are fields, assets expanded; a crs
  // member that names nothing readable leaves the CRS unknown, not absent.
  auto item = parse_document(R"({"type":"Feature","stac_version":"1.0.0","id":"i1","geometry":null,
    "properties":{"datetime":"2020-01-01T00:00:00Z"},"links":[],"assets":{"data":{"href":"x.laz","roles":["data"]}},
    "crs":{"type":"name","properties":{"name":"no such thing"}}})");
  ASSERT_TRUE(item.ok()) << item.error().text();
  std::vector<std::string> names;
  for (size_t i = 0; i < item.value().schema.size(); ++i) names.push_back(item.value().schema.field(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "datetime", "stac_version", "links", "assets.data.href",
                                             "assets.data.roles", "crs"}));
  ASSERT_TRUE(item.value().crs);
  EXPECT_FALSE(item.value().crs->epsg);
  EXPECT_FALSE(item.value().crs->wkt);

  // parse_str, for GeoJSON objects handed over in memory, keeps to the
  // properties.
  auto plain = parse_str(R"({"type":"Feature","id":"a","geometry":null,"properties":{"v":1}})");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().schema.size(), 1u);
  EXPECT_EQ(plain.value().name, "layer");
}

TEST(GeoJsonReader, CapsGeometryCollectionNesting) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += R"({"type":"GeometryCollection","geometries":[)";
  text += R"({"type":"Point","coordinates":[0,0]})";
  for (int i = 0; i < 80; ++i) text += "]}";
  auto r = parse_str(text);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::GeoJsonParse);
}

TEST(GeoJsonWriter, WorkedExample) {
  Layer l("t");
  l.set_crs_epsg(4326);
  l.add_field(FieldDef("name", FieldType::Text));
  l.add_field(FieldDef("pop", FieldType::Integer));
  l.add_field(FieldDef("area", FieldType::Float));
  l.add_field(FieldDef("ok", FieldType::Boolean));
  l.add_field(FieldDef("raw", FieldType::Blob));
  ASSERT_TRUE(l.add_feature(Geometry::point(1.5, 2), {{"name", FieldValue::text("A\"b")},
                                                      {"pop", FieldValue::integer(12)},
                                                      {"area", FieldValue::real(3.25)},
                                                      {"ok", FieldValue::boolean(true)},
                                                      {"raw", FieldValue::blob({0x0A, 0xFF})}})
                  .ok());
  ASSERT_TRUE(l.add_feature(std::nullopt).ok());
  EXPECT_EQ(to_string(l),
            R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1.5,2]},)"
            R"("properties":{"name":"A\"b","pop":12,"area":3.25,"ok":true,"raw":"0AFF"}},)"
            R"({"type":"Feature","geometry":null,"properties":{"name":null,"pop":null,"area":null,"ok":null,"raw":null}}]})");
}

TEST(GeoJsonWriter, GeometryForms) {
  struct Case { Geometry g; std::string text; };
  GeometryCollection empty_gc;
  const std::vector<Case> cases = {
      {LineString{}, R"({"type":"LineString","coordinates":[]})"},
      {Geometry(empty_gc), R"({"type":"GeometryCollection","geometries":[]})"},
      {Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}),
       R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})"},
      // A ring held closed is not closed a second time.
      {Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 0)}),
       R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})"},
      {Geometry::polygon({Coord::xy(5, 5)}), R"({"type":"Polygon","coordinates":[[[5,5],[5,5]]]})"},
      {Geometry::point(Coord::xyzm(1, 2, 5, 7)), R"({"type":"Point","coordinates":[1,2,5]})"},
      {Geometry::point(1e20, 1e-7), R"({"type":"Point","coordinates":[100000000000000000000,0.0000001]})"},
      {Geometry::point(NAN, INFINITY), R"({"type":"Point","coordinates":[null,null]})"},
      {MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {}}},
       R"({"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[]]})"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_geom(out, c.g);
    EXPECT_EQ(out, c.text);
  }
}

TEST(GeoJsonWriter, NumberAndStringForms) {
  Layer l;
  l.add_field(FieldDef("v", FieldType::Float));
  l.add_field(FieldDef("s", FieldType::Text));
  for (double v : {1.0, -0.0, 1e15, 0.30000000000000004}) {
    ASSERT_TRUE(l.add_feature(std::nullopt, {{"v", FieldValue::real(v)}, {"s", FieldValue::text("a\tb\bc")}}).ok());
  }
  const std::string text = to_string(l);
  for (const char* piece : {"\"v\":1,", "\"v\":0,", "\"v\":1000000000000000,", "\"v\":0.30000000000000004,",
                            "\"s\":\"a\\tb\\bc\""}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << " in " << text;
  }
  Layer empty;
  ASSERT_TRUE(empty.add_feature(Geometry::point(0, 0)).ok());
  EXPECT_EQ(to_string(empty),
            R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[0,0]},"properties":null}]})");
}

TEST(GeoJson, RoundTripOfMixedGeometriesNullsAndNestedProperties) {
  const std::string text =
      R"({"type":"FeatureCollection","features":[)"
      R"({"type":"Feature","geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]]},"properties":{"n":1,"t":"\u00e9","nest":{"a":[1,{"b":null}]}}},)"
      R"({"type":"Feature","geometry":null,"properties":{"n":null,"t":null,"nest":null}},)"
      R"({"type":"Feature","geometry":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2,3]},{"type":"LineString","coordinates":[[0,0],[1,1]]}]},"properties":{"n":3,"t":"x","nest":[true]}}]})";
  Layer first = read_ok(text);
  const std::string written = to_string(first);
  Layer second = read_ok(written);
  // Nested values are held as their JSON text and written as strings, so the
  // Json field comes back as Text with the same values.
  ASSERT_EQ(first.schema.field(2).field_type, FieldType::Json);
  EXPECT_EQ(second.schema.field(2).field_type, FieldType::Text);
  EXPECT_EQ(second.schema.field(0).field_type, FieldType::Integer);
  EXPECT_EQ(second.features, first.features);
  EXPECT_EQ(first.features[0].get(2), FieldValue::text(R"({"a":[1,{"b":null}]})"));
  EXPECT_EQ(first.features[0].get(1), FieldValue::text("\xC3\xA9"));
  EXPECT_EQ(to_string(second), written);
  // A Float value of 3.0 reads back as an Integer field.
  Layer f;
  f.add_field(FieldDef("x", FieldType::Float));
  ASSERT_TRUE(f.add_feature(std::nullopt, {{"x", FieldValue::real(3.0)}}).ok());
  EXPECT_EQ(read_ok(to_string(f)).schema.field(0).field_type, FieldType::Integer);
}

TEST(GeoJsonWriter, WriteRefusesAProjectedLayerItCannotReprojectAndWritesWgs84) {
  const std::string path = gorvex_test::process_temp_dir() + "/geojson_write.geojson";
  Layer l;
  ASSERT_TRUE(l.add_feature(Geometry::point(1, 2)).ok());
  l.set_crs_epsg(4326);
  ASSERT_TRUE(write(l, path).ok());
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), to_string(l));
  l.set_crs_epsg(3857);
  auto r = write(l, path + ".2");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::Projection);
  std::ifstream none(path + ".2");
  EXPECT_FALSE(none.good());
}

}  // namespace
}  // namespace kxvector::geojson

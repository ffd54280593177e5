#include "core/drivers/vector/geojson/geojson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/drivers/vector/json_doc.h"
#include "support/temp_dir.h"

namespace {

namespace geojson = gorvex::drivers::geojson;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

Layer parsed(const std::string& text) {
  auto r = geojson::parse(text, "given");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : Layer();
}

std::string error_of(const std::string& text) {
  auto r = geojson::parse(text, "given");
  EXPECT_FALSE(r.ok()) << text;
  if (r.ok()) return "";
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
  return r.error().text();
}

std::string fc(const std::string& features, const std::string& extra = "") {
  return "{\"type\":\"FeatureCollection\"" + extra + ",\"features\":[" + features + "]}";
}

TEST(GeoJsonReader, BareGeometry) {
  const Layer l = parsed(R"({"type":"Point","coordinates":[1,2]})");
  EXPECT_EQ(l.name, "given");
  ASSERT_EQ(l.features.size(), 1u);
  EXPECT_EQ(l.features[0].fid, 0u);
  EXPECT_EQ(*l.features[0].geometry, Geometry::point(1, 2));
  EXPECT_EQ(l.schema.size(), 0u);
  ASSERT_TRUE(l.crs);
  EXPECT_EQ(l.crs->epsg, 4326u);
  EXPECT_FALSE(l.crs->wkt);
}

TEST(GeoJsonReader, IdModes) {
  const Layer s = parsed(fc(R"({"type":"Feature","id":"a","properties":{"id":"no"}},
                              {"type":"Feature","id":7,"properties":{}},{"type":"Feature","properties":{}})"));
  ASSERT_EQ(s.schema.size(), 1u);
  EXPECT_EQ(s.schema.field(0).name, "id");
  EXPECT_EQ(*s.features[0].get(0).if_text(), "a");
  EXPECT_EQ(*s.features[1].get(0).if_text(), "7");
  EXPECT_TRUE(s.features[2].get(0).is_null());
  EXPECT_EQ(s.features[2].fid, 2u);

  const Layer n = parsed(fc(R"({"type":"Feature","id":5},{"type":"Feature","id":9},
                              {"type":"Feature","id":1.5},{"type":"Feature","id":-3})"));
  EXPECT_EQ(n.schema.size(), 0u);
  EXPECT_EQ(n.features[0].fid, 5u);
  EXPECT_EQ(n.features[1].fid, 9u);
  EXPECT_EQ(n.features[2].fid, 2u);
  EXPECT_EQ(n.features[3].fid, 3u);
}

TEST(GeoJsonReader, PropertyTyping) {
  struct Row {
    const char* a;
    const char* b;
    FieldType want;
  } rows[] = {
      {"1", "2.5", FieldType::Float},         {"1", "\"x\"", FieldType::Text},
      {"true", "1", FieldType::Text},         {"\"2020-01-01\"", "\"2020-01-01T10:00:00\"", FieldType::DateTime},
      {"[1,2]", "null", FieldType::Json},     {"null", "null", FieldType::Text},
      {"\"123\"", "null", FieldType::Text},   {"18446744073709551615", "null", FieldType::Float},
      {"\"2020-01-01\"", "null", FieldType::Date}, {"true", "false", FieldType::Boolean},
  };
  for (const Row& r : rows) {
    const Layer l = parsed(fc(std::string(R"({"type":"Feature","properties":{"v":)") + r.a + "}}," +
                              R"({"type":"Feature","properties":{"v":)" + r.b + "}}"));
    ASSERT_EQ(l.schema.size(), 1u) << r.a << " " << r.b;
    EXPECT_EQ(l.schema.field(0).field_type, r.want) << r.a << " " << r.b;
  }
  const Layer l = parsed(fc(R"({"type":"Feature","properties":{"f":1,"t":1,"b":true,"j":[1,2.5,{"k":null}],"big":18446744073709551615}},
                              {"type":"Feature","properties":{"f":2.5,"t":"x","b":1}},{"type":"Feature","properties":{}})"));
  EXPECT_EQ(*l.features[0].get(0).if_float(), 1.0);
  EXPECT_EQ(*l.features[0].get(1).if_text(), "1");
  EXPECT_EQ(*l.features[1].get(1).if_text(), "x");
  EXPECT_EQ(*l.features[0].get(2).if_text(), "true");
  EXPECT_EQ(*l.features[1].get(2).if_text(), "1");
  EXPECT_EQ(*l.features[0].get(3).if_text(), "[1,2.5,{\"k\":null}]");
  // Past 2^63 - 1: a Float, not a null Integer.
  EXPECT_EQ(*l.features[0].get(4).if_float(), 18446744073709551615.0);
  for (size_t j = 0; j < 5; ++j) EXPECT_TRUE(l.features[2].get(j).is_null());
}

TEST(GeoJsonReader, Geometries) {
  const Layer l = parsed(fc(R"(
    {"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}},
    {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2,3,4]}},
    {"type":"Feature","geometry":{"type":"LineString","coordinates":[[0,0],[1],[2,2]]}},
    {"type":"Feature","geometry":null},
    {"type":"Feature"},
    {"type":"Feature","geometry":{"type":"Circle","coordinates":[0,0]}},
    {"type":"Feature","geometry":{"type":"MultiPolygon","coordinates":5}},
    {"type":"Feature","geometry":{"type":"Polygon","coordinates":[]}},
    {"type":"Topology"},
    {"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,1]},{"type":"Nope"},
       {"type":"GeometryCollection","geometries":[{"type":"MultiPoint","coordinates":[[1,2],[3,4]]}]}]},
    {"type":"Feature","geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[]]}},
    7)"));
  ASSERT_EQ(l.features.size(), 12u);
  EXPECT_EQ(l.features[0].geometry->as<kxvector::Polygon>().exterior.size(), 3u);
  const Coord& p = l.features[1].geometry->as<kxvector::Point>().coord;
  EXPECT_EQ(p.z, 3.0);
  EXPECT_FALSE(p.m);
  // Coordinates that are no array, and a line with an invalid position,
  // give no geometry; an empty array of rings is the empty polygon, as
  // GeoJSON readers read both.
  for (size_t i : {2, 3, 4, 5, 6, 8, 11}) EXPECT_FALSE(l.features[i].geometry) << i;
  ASSERT_TRUE(l.features[7].geometry);
  EXPECT_EQ(*l.features[7].geometry, Geometry(kxvector::Polygon{}));
  const auto& gc = l.features[9].geometry->as<kxvector::GeometryCollection>();
  ASSERT_EQ(gc.geometries.size(), 2u);
  EXPECT_TRUE(gc.geometries[1].is<kxvector::GeometryCollection>());
  EXPECT_EQ(l.features[10].geometry->as<kxvector::MultiLineString>().lines.size(), 2u);
}

TEST(GeoJsonReader, Errors) {
  EXPECT_EQ(error_of("[1,2]"), "GeoJSON: no type");
  EXPECT_EQ(error_of("{\"a\":1}"), "GeoJSON: no type");
  EXPECT_EQ(error_of("{\"type\":5}"), "GeoJSON: no type");
  EXPECT_TRUE(error_of(R"({"type":"Point"} x)").starts_with("GeoJSON: "));
  EXPECT_TRUE(error_of("{\"type\":").starts_with("GeoJSON: "));
  EXPECT_TRUE(error_of("").starts_with("GeoJSON: "));
  std::string deep = "{\"type\":\"Feature\",\"properties\":{\"v\":";
  for (int i = 0; i < 200000; ++i) deep += "[";
  EXPECT_TRUE(error_of(deep).starts_with("GeoJSON: "));
  // 127 levels are accepted, 128 refused.
  const auto nested = [](int levels) {
    std::string s = "{\"type\":\"Feature\",\"properties\":{\"v\":";
    for (int i = 0; i < levels - 2; ++i) s += "[";
    for (int i = 0; i < levels - 2; ++i) s += "]";
    return s + "}}";
  };
  EXPECT_TRUE(geojson::parse(nested(127), "n").ok());
  EXPECT_FALSE(geojson::parse(nested(128), "n").ok());
  auto missing = geojson::read("/nonexistent/dir/x.geojson");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), gorvex::Error::Kind::Io);
}

TEST(GeoJsonReader, CrsMember) {
  const Layer m = parsed(fc("", R"(,"crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3857"}})"));
  ASSERT_TRUE(m.crs);
  EXPECT_EQ(m.crs->epsg, 3857u);
  EXPECT_TRUE(m.crs->wkt);
  // Present but unreadable: no CRS, rather than a claim of WGS 84.
  for (const char* crs : {R"({"type":"name","properties":{"name":"not a crs"}})",
                          R"({"type":"link","properties":{"href":"x.prj"}})", R"(null)",
                          R"({"type":"name","properties":{"name":"/etc/passwd"}})"}) {
    const Layer l = parsed(fc("", std::string(",\"crs\":") + crs));
    EXPECT_FALSE(l.crs) << crs;
  }
}

TEST(GeoJsonReader, StacMembersAndName) {
  const Layer l = parsed(fc(R"({"type":"Feature","stac_version":"1.0.0","id":"item","bbox":[0,0,1,1],
      "properties":{"datetime":"2020-01-01T00:00:00Z"},"assets":{"thumb":{"href":"t.png"},"bad":3},"geometry":null})",
                            R"(,"name":"items")"));
  EXPECT_EQ(l.name, "items");
  std::vector<std::string> names;
  for (const auto& f : l.schema.fields()) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "datetime", "stac_version", "assets.thumb.href"}));
  EXPECT_EQ(*l.features[0].get(3).if_text(), "t.png");
}

Layer line_layer() {
  Layer l("layer");
  l.set_crs_epsg(4326);
  l.add_field(kxvector::FieldDef("name", FieldType::Text));
  kxvector::Feature f;
  f.geometry = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)});
  f.attributes = {FieldValue::text("A")};
  l.push(f);
  return l;
}

TEST(GeoJsonWriter, DocumentLayout) {
  EXPECT_EQ(geojson::to_string(line_layer(), false),
            "{\"type\":\"FeatureCollection\",\"name\":\"layer\",\"features\":[\n"
            "{\"type\":\"Feature\",\"properties\":{\"name\":\"A\"},\"geometry\":{\"type\":\"LineString\","
            "\"coordinates\":[[0.0,0.0],[1.0,1.0]]}}]}\n");
  EXPECT_EQ(geojson::to_string(Layer("e"), false), "{\"type\":\"FeatureCollection\",\"name\":\"e\",\"features\":[]}\n");
}

TEST(GeoJsonWriter, CrsMember) {
  Layer l = line_layer();
  l.set_crs_epsg(3857);
  const std::string with = geojson::to_string(l, false);
  EXPECT_NE(with.find(",\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"urn:ogc:def:crs:EPSG::3857\"}},"),
            std::string::npos);
  EXPECT_EQ(geojson::to_string(l, true).find("crs"), std::string::npos);
  EXPECT_EQ(geojson::to_string(line_layer(), false).find("crs"), std::string::npos);
  Layer none = line_layer();
  none.set_crs_epsg(std::nullopt);
  EXPECT_EQ(geojson::to_string(none, false).find("crs"), std::string::npos);
}

TEST(GeoJsonWriter, RightHandRule) {
  Layer l("sq");
  kxvector::Feature f;
  f.geometry = Geometry::polygon({Coord::xy(0, 0), Coord::xy(0, 1), Coord::xy(1, 1), Coord::xy(1, 0)},
                                 {{Coord::xy(0.2, 0.2), Coord::xy(0.8, 0.2), Coord::xy(0.8, 0.8)}});
  l.push(f);
  const std::string rfc = geojson::to_string(l, true);
  EXPECT_NE(rfc.find("[[[1.0,0.0],[1.0,1.0],[0.0,1.0],[0.0,0.0],[1.0,0.0]],"
                     "[[0.8,0.8],[0.8,0.2],[0.2,0.2],[0.8,0.8]]]"),
            std::string::npos)
      << rfc;
  const std::string plain = geojson::to_string(l, false);
  EXPECT_NE(plain.find("[[[0.0,0.0],[0.0,1.0],[1.0,1.0],[1.0,0.0],[0.0,0.0]],"
                       "[[0.2,0.2],[0.8,0.2],[0.8,0.8],[0.2,0.2]]]"),
            std::string::npos)
      << plain;
}

TEST(GeoJsonWriter, ValuesAndNumbers) {
  Layer l("v");
  for (const char* n : {"i", "f", "j", "k", "blob", "b", "d", "nan", "n", "s"})
    l.add_field(kxvector::FieldDef(n, std::string(n) == "j" || std::string(n) == "k" ? FieldType::Json : FieldType::Text));
  kxvector::Feature f;
  f.geometry = Geometry(kxvector::Point{Coord::xyzm(100, 1e16, 0.00001, 5)});
  f.attributes = {FieldValue::integer(100), FieldValue::real(1e-6), FieldValue::text("[1,2]"),
                  FieldValue::text("abc"), FieldValue::blob({0x01, 0xAB}), FieldValue::boolean(false),
                  FieldValue::date_time("2020-01-01T00:00:00"), FieldValue::real(NAN), FieldValue::null(),
                  FieldValue::text("tab\there\x01\xFF")};
  l.push(f);
  kxvector::Feature shorter;
  shorter.attributes = {FieldValue::integer(1)};
  l.push(shorter);
  const std::string text = geojson::to_string(l, false);
  EXPECT_NE(text.find("{\"i\":100,\"f\":1e-6,\"j\":[1,2],\"k\":\"abc\",\"blob\":\"01AB\",\"b\":false,"
                      "\"d\":\"2020-01-01T00:00:00\",\"nan\":null,\"n\":null,\"s\":\"tab\\there\\u0001\xEF\xBF\xBD\"}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"coordinates\":[100.0,1e+16,0.00001]"), std::string::npos);
  EXPECT_NE(text.find("{\"type\":\"Feature\",\"properties\":{\"i\":1},\"geometry\":null}"), std::string::npos);
  // Parsed back: a valid document.
  EXPECT_TRUE(geojson::parse(text, "x").ok());
}

TEST(GeoJsonWriter, FeatureInsideJsonValueStartsALine) {
  Layer l("j");
  l.add_field(kxvector::FieldDef("j", FieldType::Json));
  kxvector::Feature f;
  f.attributes = {FieldValue::text(R"({"type":"Feature","properties":{}})")};
  l.push(f);
  const std::string text = geojson::to_string(l, false);
  EXPECT_NE(text.find("{\"j\":\n{\"type\":\"Feature\","), std::string::npos) << text;
  EXPECT_TRUE(geojson::parse(text, "x").ok());
}

TEST(GeoJson, RoundTripKeepsGeometriesNullsAndTypes) {
  Layer l("all");
  for (auto [n, t] : std::vector<std::pair<const char*, FieldType>>{{"i", FieldType::Integer},
                                                                    {"f", FieldType::Float},
                                                                    {"t", FieldType::Text},
                                                                    {"b", FieldType::Boolean},
                                                                    {"d", FieldType::Date},
                                                                    {"dt", FieldType::DateTime},
                                                                    {"j", FieldType::Json}})
    l.add_field(kxvector::FieldDef(n, t));
  const std::vector<Geometry> geoms = {
      Geometry::point(1.5, -2),
      Geometry(kxvector::Point{Coord::xyz(1, 2, 3)}),
      Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)}),
      Geometry::polygon({Coord::xy(0, 0), Coord::xy(4, 0), Coord::xy(4, 4)}, {{Coord::xy(1, 1), Coord::xy(2, 1), Coord::xy(2, 2)}}),
      kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}},
      kxvector::MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {Coord::xy(2, 2), Coord::xy(3, 3)}}},
      kxvector::MultiPolygon{{kxvector::Polygon{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}}}},
      kxvector::GeometryCollection{{Geometry::point(9, 9), Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)})}},
  };
  for (size_t i = 0; i < geoms.size(); ++i) {
    kxvector::Feature f;
    f.fid = i;
    f.geometry = geoms[i];
    if (i % 2 == 0) {
      f.attributes = {FieldValue::integer(static_cast<int64_t>(i) - 3), FieldValue::real(0.1 * i),
                      FieldValue::text("t" + std::to_string(i)), FieldValue::boolean(i % 4 == 0),
                      FieldValue::date("2021-02-03"), FieldValue::date_time("2021-02-03T04:05:06Z"),
                      FieldValue::text("{\"a\":[1,2]}")};
    } else {
      f.attributes.assign(7, FieldValue::null());
    }
    l.push(f);
  }
  kxvector::Feature empty;
  empty.fid = geoms.size();
  empty.attributes.assign(7, FieldValue::null());
  l.push(empty);
  l.set_crs_epsg(4326);
  const std::string path = gorvex_test::process_temp_dir() + "/all.geojson";
  ASSERT_TRUE(geojson::write(l, path, false).ok());
  auto back = geojson::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  const Layer& r = back.value();
  EXPECT_EQ(r.name, "all");
  EXPECT_EQ(r.schema, l.schema);
  ASSERT_EQ(r.features.size(), l.features.size());
  for (size_t i = 0; i < l.features.size(); ++i) EXPECT_EQ(r.features[i], l.features[i]) << i;
}

TEST(GeoJsonWriter, Rfc7946ReprojectionFailureWritesNothing) {
  Layer l = line_layer();
  l.set_crs_epsg(999999);
  const std::string path = gorvex_test::process_temp_dir() + "/unreachable.geojson";
  std::filesystem::remove(path);
  // A layer in WGS 84 or without CRS is written untransformed.
  EXPECT_TRUE(geojson::write(line_layer(), path, true).ok());
  std::filesystem::remove(path);
  EXPECT_FALSE(geojson::write(l, path, true).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(GeoJsonWriter, Rfc7946WritesProjectedLayersInLongitudeAndLatitude) {
  // A point of Web Mercator at (15 E, 45 N), on the sphere of radius a.
  const double a = 6378137.0, d = M_PI / 180;
  Layer l("merc");
  l.set_crs_epsg(3857);
  kxvector::Feature f;
  f.geometry = Geometry::point(a * 15 * d, a * std::log(std::tan(M_PI / 4 + 45 * d / 2)));
  l.push(std::move(f));
  const std::string path = gorvex_test::process_temp_dir() + "/rfc7946.geojson";
  ASSERT_TRUE(geojson::write(l, path, true).ok());
  auto back = geojson::read(path);
  ASSERT_TRUE(back.ok());
  const auto& c = back->features[0].geometry->as<kxvector::Point>().coord;
  EXPECT_NEAR(c.x, 15, 1e-9);
  EXPECT_NEAR(c.y, 45, 1e-9);
  ASSERT_TRUE(back->crs);
  EXPECT_EQ(back->crs->epsg, 4326u);
  std::filesystem::remove(path);
}

TEST(JsonDoc, NumberKindsAndCompactText) {
  std::string error;
  auto doc = gorvex::drivers::json::Doc::parse(
      R"( {"a":[1,-9223372036854775808,18446744073709551615,18446744073709551616,1.0,1e2,"\u00e9\n"],"b":{}} )", error);
  ASSERT_TRUE(doc) << error;
  EXPECT_EQ(gorvex::drivers::json::compact_text(doc->root()),
            "{\"a\":[1,-9223372036854775808,18446744073709551615,1.8446744073709552e+19,1.0,100.0,\"\xC3\xA9\\n\"],\"b\":{}}");
}

TEST(JsonDoc, NonFiniteWordsTakeTheirPlacesAmongNumbers) {
  namespace json = gorvex::drivers::json;
  std::string error;
  // Words inside strings, keys and escapes are text; each word outside them
  // is the number at its place.
  auto doc = json::Doc::parse_with_non_finite(
      R"({"NaN":[1,NaN,-2.5,"x\" Infinity",infinity,-INFINITY,nan,3],"t":true,"n":null})", error);
  ASSERT_TRUE(doc) << error;
  const auto a = doc->root().get("NaN");
  std::vector<double> got;
  for (auto e : a.elements())
    if (e.is_number()) got.push_back(e.as_double());
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_TRUE(std::isnan(got[1]));
  EXPECT_EQ(got[2], -2.5);
  EXPECT_EQ(got[3], std::numeric_limits<double>::infinity());
  EXPECT_EQ(got[4], -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(got[5]));
  EXPECT_EQ(got[6], 3.0);

  // Words GDAL refuses stay errors, at the place they stand.
  for (const char* bad : {"[inf]", "[-NaN]", "[+Infinity]", "[NaNx]", "[-Inf]"}) {
    EXPECT_FALSE(json::Doc::parse_with_non_finite(bad, error)) << bad;
    EXPECT_NE(error.find("column"), std::string::npos) << error;
  }
  // Strict parsing is unchanged.
  EXPECT_FALSE(json::Doc::parse("[NaN]", error));
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {
namespace {

Layer read_ok(const std::string& text) {
  auto r = parse_str(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : Layer();
}

// A topology with the given arcs and one geometry object (plus optional
// members such as a transform).
std::string topo(const std::string& arcs, const std::string& object, const std::string& extra = "") {
  return R"({"type":"Topology",)" + extra + R"("arcs":)" + arcs + R"(,"objects":{"o":)" + object + "}}";
}

Geometry geometry_of(const std::string& text) {
  Layer l = read_ok(text);
  EXPECT_EQ(l.features.size(), 1u) << text;
  if (l.features.empty() || !l.features[0].geometry) return Geometry();
  return *l.features[0].geometry;
}

std::vector<Coord> xys(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<Coord> out;
  for (auto [x, y] : pts) out.push_back(Coord::xy(x, y));
  return out;
}

TEST(TopoJsonReader, DecodesDeltaArcsAndMapsPointPositionsOneByOne) {
  const std::string tf = R"("transform":{"scale":[10,10],"translate":[100,200]},)";
  EXPECT_EQ(geometry_of(topo("[[[0,0],[2,3],[-1,1]]]", R"({"type":"LineString","arcs":[0]})", tf)),
            Geometry::line_string(xys({{100, 200}, {120, 230}, {110, 240}})));
  EXPECT_EQ(geometry_of(topo("[]", R"({"type":"Point","coordinates":[2,3]})", tf)), Geometry::point(120, 230));
  EXPECT_EQ(geometry_of(topo("[]", R"({"type":"MultiPoint","coordinates":[[0,0],[2,3]]})", tf)),
            Geometry(MultiPoint{xys({{100, 200}, {120, 230}})}));
  // Without a transform positions are taken as stored; extra values ignored.
  EXPECT_EQ(geometry_of(topo("[]", R"({"type":"Point","coordinates":[2,3,9]})")), Geometry::point(2, 3));
}

TEST(TopoJsonReader, StitchesReferencesBackwardsTruncatedAndAtJoins) {
  const std::string arcs = "[[[0,0],[1,0]],[[1,0],[1,1]],[[5,5],[6,6]]]";
  struct Case {
    std::string refs;
    std::vector<Coord> line;
  } cases[] = {
      {"[0,1]", xys({{0, 0}, {1, 0}, {1, 1}})},            // shared joint held once
      {"[0,2]", xys({{0, 0}, {1, 0}, {5, 5}, {6, 6}})},    // mismatching join keeps both
      {"[-1]", xys({{1, 0}, {0, 0}})},                     // -1 is arc 0 backwards
      {"[1.9]", xys({{1, 0}, {1, 1}})},                    // truncated toward zero
      {"[-0.5]", xys({{0, 0}, {1, 0}})},                   // -0.5 is 0, forwards
      {"[-2,-1]", xys({{1, 1}, {1, 0}, {0, 0}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(geometry_of(topo(arcs, R"({"type":"LineString","arcs":)" + c.refs + "}")),
              Geometry::line_string(c.line))
        << c.refs;
  }
}

TEST(TopoJsonReader, RingsAreHeldOpenAndEveryKindIsBuilt) {
  const std::string arcs = "[[[0,0],[4,0],[4,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]],[[7,7]],[[0,0],[9,9]]]";
  EXPECT_EQ(geometry_of(topo(arcs, R"({"type":"Polygon","arcs":[[0],[1]]})")),
            Geometry::polygon(xys({{0, 0}, {4, 0}, {4, 4}}), {xys({{1, 1}, {2, 1}, {2, 2}})}));
  // A one-point ring stays as it is; no rings gives an empty exterior.
  EXPECT_EQ(geometry_of(topo(arcs, R"({"type":"Polygon","arcs":[[2]]})")), Geometry::polygon(xys({{7, 7}})));
  EXPECT_EQ(geometry_of(topo(arcs, R"({"type":"Polygon","arcs":[]})")), Geometry::polygon({}));
  EXPECT_EQ(geometry_of(topo(arcs, R"({"type":"MultiPolygon","arcs":[[[0]],[[-2]]]})")),
            Geometry::multi_polygon({{xys({{0, 0}, {4, 0}, {4, 4}}), {}}, {xys({{1, 1}, {2, 2}, {2, 1}}), {}}}));
  EXPECT_EQ(geometry_of(topo(arcs, R"({"type":"MultiLineString","arcs":[[3],[-4]]})")),
            Geometry(MultiLineString{{xys({{0, 0}, {9, 9}}), xys({{9, 9}, {0, 0}})}}));
  // A GeometryCollection object is a layer: its member here is a collection.
  const Geometry gc = geometry_of(topo(
      arcs, R"({"type":"GeometryCollection","geometries":[{"type":"GeometryCollection","geometries":[
               {"type":"Point","coordinates":[1,2]},
               {"type":"GeometryCollection","geometries":[{"type":"LineString","arcs":[3]}]}]}]})"));
  ASSERT_TRUE(gc.is<GeometryCollection>());
  EXPECT_EQ(gc.as<GeometryCollection>().geometries.size(), 2u);
}

std::vector<Layer> layers_ok(const std::string& text) {
  auto r = parse_layers(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<Layer>();
}

void expect_fields(const Layer& l, const std::vector<std::pair<std::string, FieldType>>& want) {
  ASSERT_EQ(l.schema.size(), want.size()) << l.name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(l.schema.field(i).name, want[i].first) << l.name;
    EXPECT_EQ(l.schema.field(i).field_type, want[i].second) << l.name << "." << want[i].first;
  }
}

// The usual topology: every GeometryCollection object is a layer named by its
// key whose members are the features, each with its properties and id; the
// other objects are gathered into a layer "TopoJSON" after them, their keys
// standing in for missing ids.
TEST(TopoJsonReader, GeometryCollectionObjectsAreLayersOfTheirMembers) {
  const std::vector<Layer> layers = layers_ok(R"({"type":"Topology","arcs":[[[0,0],[1,0],[1,1],[0,0]]],"objects":{
    "spot":{"type":"Point","coordinates":[3,4],"properties":{"k":"v"}},
    "cells":{"type":"GeometryCollection","geometries":[
      {"type":"Polygon","arcs":[[0]],"id":"L","properties":{"n":1,"big":9007199254740993,"r":0.5,"mix":1,
                                                           "nul":null,"j":{"q":"say \"hi\""},"id":"ignored"}},
      {"type":"LineString","arcs":[-1],"id":7,"properties":{"n":2,"big":-5,"r":1,"mix":"s","arr":[1,true]}},
      {"type":null,"properties":{"n":3,"r":2.0}},
      42]},
    "empty":{"type":"GeometryCollection","geometries":[]},
    "named":{"type":"MultiPoint","coordinates":[[1,1]],"id":"own"}}})");
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].name, "cells");
  EXPECT_EQ(layers[1].name, "empty");
  EXPECT_EQ(layers[2].name, "TopoJSON");

  const Layer& cells = layers[0];
  expect_fields(cells, {{"id", FieldType::Text}, {"n", FieldType::Integer}, {"big", FieldType::Integer},
                        {"r", FieldType::Float}, {"mix", FieldType::Text}, {"nul", FieldType::Text},
                        {"j", FieldType::Json}, {"arr", FieldType::Json}});
  ASSERT_EQ(cells.features.size(), 4u);
  EXPECT_EQ(cells.geometry_type, GeometryType::Polygon);
  const Feature& a = cells.features[0];
  EXPECT_EQ(a.get(0), FieldValue::text("L"));  // the member wins over a property "id"
  EXPECT_EQ(a.get(1), FieldValue::integer(1));
  EXPECT_EQ(a.get(2), FieldValue::integer(9007199254740993));  // exact beyond 2^53
  EXPECT_EQ(a.get(3), FieldValue::real(0.5));
  EXPECT_EQ(a.get(4), FieldValue::text("1"));  // a number in a Text field is its JSON text
  EXPECT_TRUE(a.get(5).is_null());
  EXPECT_EQ(a.get(6), FieldValue::text(R"({"q":"say \"hi\""})"));
  EXPECT_EQ(a.geometry, Geometry::polygon(xys({{0, 0}, {1, 0}, {1, 1}})));
  const Feature& b = cells.features[1];
  EXPECT_EQ(b.get(0), FieldValue::text("7"));  // a numeric id as its text
  EXPECT_EQ(b.get(2), FieldValue::integer(-5));
  EXPECT_EQ(b.get(3), FieldValue::real(1));
  EXPECT_EQ(b.get(4), FieldValue::text("s"));
  EXPECT_EQ(b.get(7), FieldValue::text("[1,true]"));
  EXPECT_EQ(b.geometry, Geometry::line_string(xys({{0, 0}, {1, 1}, {1, 0}, {0, 0}})));
  // A null type is a feature without geometry; a member that is no object
  // gives a feature with nothing.
  EXPECT_FALSE(cells.features[2].geometry);
  EXPECT_EQ(cells.features[2].get(3), FieldValue::real(2));
  EXPECT_TRUE(cells.features[2].get(0).is_null());
  EXPECT_FALSE(cells.features[3].geometry);
  for (const FieldValue& v : cells.features[3].attributes) EXPECT_TRUE(v.is_null());
  for (size_t i = 0; i < cells.features.size(); ++i) EXPECT_EQ(cells.features[i].fid, i);

  expect_fields(layers[1], {{"id", FieldType::Text}});
  EXPECT_TRUE(layers[1].features.empty());

  const Layer& rest = layers[2];
  expect_fields(rest, {{"id", FieldType::Text}, {"k", FieldType::Text}});
  ASSERT_EQ(rest.features.size(), 2u);
  EXPECT_EQ(rest.features[0].get(0), FieldValue::text("spot"));
  EXPECT_EQ(rest.features[0].get(1), FieldValue::text("v"));
  EXPECT_EQ(rest.features[0].geometry, Geometry::point(3, 4));
  EXPECT_EQ(rest.features[1].get(0), FieldValue::text("own"));

  // The single-layer read gives the first layer.
  EXPECT_EQ(read_ok(R"({"type":"Topology","arcs":[],"objects":{"x":{"type":"GeometryCollection","geometries":[]},
                        "y":{"type":"GeometryCollection","geometries":[]}}})").name, "x");
}

// Files of our older writer: a FeatureCollection object of Feature objects
// reads as a layer of its features; a Feature object is gathered.
TEST(TopoJsonReader, OlderFeatureCollectionObjectsStillRead) {
  const std::vector<Layer> layers = layers_ok(R"({"type":"Topology","arcs":[],"objects":{
    "layer":{"type":"FeatureCollection","features":[
      {"type":"Feature","id":0,"properties":{"n":1},"geometry":{"type":"Point","coordinates":[1,2]}},
      {"type":"Feature","id":1,"properties":{"n":2.5},"geometry":null}, 42]},
    "f":{"type":"Feature","properties":{"n":4}}}})");
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0].name, "layer");
  expect_fields(layers[0], {{"id", FieldType::Text}, {"n", FieldType::Float}});
  ASSERT_EQ(layers[0].features.size(), 3u);
  EXPECT_EQ(layers[0].features[0].get(0), FieldValue::text("0"));
  EXPECT_EQ(layers[0].features[0].get(1), FieldValue::real(1));
  EXPECT_EQ(layers[0].features[0].geometry, Geometry::point(1, 2));
  EXPECT_FALSE(layers[0].features[1].geometry);
  EXPECT_EQ(layers[1].name, "TopoJSON");
  EXPECT_EQ(layers[1].features[0].get(0), FieldValue::text("f"));
  EXPECT_EQ(layers[1].features[0].get(1), FieldValue::integer(4));
}

TEST(TopoJsonReader, EmptyObjects) {
  Layer l = read_ok(R"({"type":"Topology","arcs":[],"objects":{}} )");
  EXPECT_EQ(l.name, "layer");
  EXPECT_TRUE(l.schema.empty());
  EXPECT_TRUE(l.features.empty());
  EXPECT_FALSE(l.geometry_type);
  EXPECT_FALSE(l.crs);
  EXPECT_TRUE(layers_ok(R"({"type":"Topology","arcs":[],"objects":{}})").empty());
}

struct ErrorCase {
  std::string text;
  std::string display;
};

class TopoJsonReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TopoJsonReaderError, FailsWithDisplayText) {
  auto r = parse_str(GetParam().text);
  ASSERT_FALSE(r.ok()) << GetParam().text;
  EXPECT_EQ(r.error().text(), GetParam().display) << GetParam().text;
}

const std::string kLine = R"({"type":"LineString","arcs":[0]})";

INSTANTIATE_TEST_SUITE_P(
    Table, TopoJsonReaderError,
    ::testing::Values(
        // JSON text, with the format's own \u messages.
        ErrorCase{"", "TopoJSON parse error at offset 0: unexpected end of input"},
        ErrorCase{R"({"a" 1})", "TopoJSON parse error at offset 5: expected ':' got Some('1')"},
        ErrorCase{R"("\u12)", "TopoJSON parse error at offset 3: truncated unicode escape"},
        ErrorCase{R"("\uZZZZ")", "TopoJSON parse error at offset 3: invalid unicode codepoint"},
        ErrorCase{"\"\\u\xC3\xA9\xC3\"", "TopoJSON parse error at offset 3: invalid unicode escape"},
        // One document: a second value after it is not left unread.
        ErrorCase{R"({"type":"Topology","arcs":[],"objects":{}} {"second":1})",
                  "TopoJSON parse error at offset 43: unexpected text after the document"},
        ErrorCase{R"({"type":"Topology","arcs":[],"objects":{"a":{"type":"Point","coordinates":[1,2],"id":nul}}})",
                  "TopoJSON parse error at offset 88: unexpected byte 0x7D"},
        // Root.
        ErrorCase{"[1]", "TopoJSON missing required field 'type'"},
        ErrorCase{R"({"type":"FeatureCollection"})", "Unknown TopoJSON type 'FeatureCollection'"},
        ErrorCase{R"({"type":"Topology","objects":{}})", "TopoJSON missing required field 'arcs'"},
        ErrorCase{R"({"type":"Topology","arcs":[]})", "TopoJSON missing required field 'objects'"},
        ErrorCase{R"({"type":"Topology","arcs":[],"objects":[]})", "Invalid TopoJSON topology: objects must be an object"},
        // Transform.
        ErrorCase{topo("[]", kLine, R"("transform":null,)"), "Invalid TopoJSON topology: transform.scale missing"},
        ErrorCase{topo("[]", kLine, R"("transform":{"scale":[1,1]},)"),
                  "Invalid TopoJSON topology: transform.translate missing"},
        ErrorCase{topo("[]", kLine, R"("transform":{"scale":[1],"translate":[0,0]},)"),
                  "Invalid TopoJSON topology: transform arrays must have at least 2 values"},
        ErrorCase{topo("[]", kLine, R"("transform":{"scale":[1,"a"],"translate":[0,0]},)"),
                  "Invalid TopoJSON topology: transform.scale[1] invalid"},
        ErrorCase{topo("[]", kLine, R"("transform":{"scale":[1,1],"translate":[null,0]},)"),
                  "Invalid TopoJSON topology: transform.translate[0] invalid"},
        // Arcs, reported before a missing objects member.
        ErrorCase{R"({"type":"Topology","arcs":[5]})", "Invalid TopoJSON topology: arc must be array"},
        ErrorCase{topo("[[7]]", kLine), "Invalid TopoJSON topology: arc point must be coordinate array"},
        ErrorCase{topo("[[[7]]]", kLine), "Invalid TopoJSON topology: arc coordinate must have x and y"},
        ErrorCase{topo(R"([[[1,"y"]]])", kLine), "Invalid TopoJSON topology: arc y coordinate invalid"},
        // Objects and geometries.
        ErrorCase{topo("[]", "{}"), "TopoJSON missing required field 'objects.*.type'"},
        ErrorCase{topo("[]", R"({"type":"FeatureCollection"})"),
                  "TopoJSON missing required field 'FeatureCollection.features'"},
        ErrorCase{topo("[]", R"({"type":"Feature","geometry":{"type":null}})"),
                  "TopoJSON missing required field 'geometry.type'"},
        ErrorCase{topo("[]", R"({"type":"Circle"})"), "Unknown TopoJSON type 'Circle'"},
        ErrorCase{topo("[]", R"({"type":"Point"})"), "TopoJSON missing required field 'coordinates'"},
        ErrorCase{topo("[]", R"({"type":"MultiPoint","coordinates":1})"),
                  "TopoJSON missing required field 'coordinates'"},
        ErrorCase{topo("[]", R"({"type":"Polygon","arcs":{}})"), "TopoJSON missing required field 'Polygon.arcs'"},
        ErrorCase{topo("[]", R"({"type":"Polygon","arcs":[0]})"),
                  "Invalid TopoJSON topology: Polygon ring arc list invalid"},
        ErrorCase{topo("[]", R"({"type":"MultiPolygon","arcs":[0]})"),
                  "Invalid TopoJSON topology: MultiPolygon polygon ring list invalid"},
        ErrorCase{topo("[]", R"({"type":"MultiPolygon","arcs":[[0]]})"),
                  "Invalid TopoJSON topology: MultiPolygon ring arc list invalid"},
        ErrorCase{topo("[]", R"({"type":"MultiLineString","arcs":[0]})"),
                  "Invalid TopoJSON topology: MultiLineString arc list invalid"},
        ErrorCase{topo("[]", R"({"type":"GeometryCollection"})"),
                  "TopoJSON missing required field 'GeometryCollection.geometries'"},
        ErrorCase{topo("[]", R"({"type":"Point","coordinates":[1]})"),
                  "Invalid TopoJSON topology: coordinate must have x and y"},
        ErrorCase{topo("[]", R"({"type":"Point","coordinates":["a",1]})"),
                  "Invalid TopoJSON topology: coordinate x invalid"},
        // References.
        ErrorCase{topo("[]", kLine), "Invalid TopoJSON topology: arc index out of range: 0"},
        ErrorCase{topo("[[[0,0]]]", R"({"type":"LineString","arcs":[-2]})"),
                  "Invalid TopoJSON topology: arc index out of range: -2"},
        ErrorCase{topo("[[[0,0]]]", R"({"type":"LineString","arcs":["0"]})"),
                  "Invalid TopoJSON topology: arc reference must be integer"}));

// Collections nested past the library's cap fail cleanly instead of
// recursing without bound.
TEST(TopoJsonReader, CapsGeometryCollectionNesting) {
  std::string g = R"({"type":"Point","coordinates":[0,0]})";
  for (int i = 0; i < 200; ++i) g = R"({"type":"GeometryCollection","geometries":[)" + g + "]}";
  auto r = parse_str(topo("[]", g));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoError::Kind::TopoJsonParse);
  EXPECT_NE(r.error().text().find("nested deeper than"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace kxvector::topojson

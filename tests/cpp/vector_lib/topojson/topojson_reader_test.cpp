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
  const Geometry gc = geometry_of(topo(
      arcs, R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]},
               {"type":"GeometryCollection","geometries":[{"type":"LineString","arcs":[3]}]}]})"));
  ASSERT_TRUE(gc.is<GeometryCollection>());
  EXPECT_EQ(gc.as<GeometryCollection>().geometries.size(), 2u);
}

TEST(TopoJsonReader, FeaturesPropertiesIdsAndInferredFields) {
  Layer l = read_ok(R"({"type":"Topology","arcs":[],"objects":{
    "fc":{"type":"FeatureCollection","features":[
      {"type":"Feature","id":null,"properties":{"n":1,"mix":1,"nul":null,"j":{"q":"say \"hi\""}},"geometry":null},
      {"type":"Feature","id":7,"properties":{"n":2.5,"mix":"s","arr":[1,true]},
       "geometry":{"type":"Point","coordinates":[1,2]}},
      42]},
    "g":{"type":"Point","coordinates":[3,4],"properties":{"topo_id":"own","n":3},"id":"x"},
    "f":{"type":"Feature","properties":{"n":4}}}})");
  ASSERT_EQ(l.schema.size(), 6u);
  const std::pair<const char*, FieldType> expected[] = {{"topo_id", FieldType::Text}, {"n", FieldType::Float},
                                                        {"mix", FieldType::Text},     {"nul", FieldType::Text},
                                                        {"j", FieldType::Json},       {"arr", FieldType::Json}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(l.schema.field(i).name, expected[i].first);
    EXPECT_EQ(l.schema.field(i).field_type, expected[i].second) << expected[i].first;
  }
  ASSERT_EQ(l.features.size(), 5u);
  EXPECT_EQ(l.geometry_type, GeometryType::Point);
  const Feature& a = l.features[0];
  EXPECT_TRUE(a.get(0).is_null());
  EXPECT_EQ(a.get(1), FieldValue::real(1));
  EXPECT_EQ(a.get(2), FieldValue::real(1));  // a number in a Text field stays a Float value
  EXPECT_TRUE(a.get(3).is_null());
  EXPECT_EQ(a.get(4), FieldValue::text(R"({"q":"say \"hi\""})"));
  EXPECT_FALSE(a.geometry);
  EXPECT_EQ(l.features[1].get(0), FieldValue::real(7));  // numeric id kept as a Float
  EXPECT_EQ(l.features[1].get(2), FieldValue::text("s"));
  EXPECT_EQ(l.features[1].get(5), FieldValue::text("[1,true]"));
  // A non-object feature: no geometry, all Null.
  for (const FieldValue& v : l.features[2].attributes) EXPECT_TRUE(v.is_null());
  EXPECT_FALSE(l.features[2].geometry);
  // A property named topo_id overwrites the id.
  EXPECT_EQ(l.features[3].get(0), FieldValue::text("own"));
  EXPECT_EQ(l.features[3].geometry, Geometry::point(3, 4));
  EXPECT_EQ(l.features[4].get(1), FieldValue::real(4));
  for (size_t i = 0; i < l.features.size(); ++i) EXPECT_EQ(l.features[i].fid, i);
}

TEST(TopoJsonReader, EmptyObjectsAndTrailingText) {
  Layer l = read_ok(R"({"type":"Topology","arcs":[],"objects":{}} {"second":1})");
  EXPECT_EQ(l.name, "layer");
  EXPECT_TRUE(l.schema.empty());
  EXPECT_TRUE(l.features.empty());
  EXPECT_FALSE(l.geometry_type);
  EXPECT_FALSE(l.crs);
  EXPECT_TRUE(read_ok(R"({"type":"Topology","arcs":[],"objects":{"a":{"type":"Point","coordinates":[1,2]}}})")
                  .schema.empty());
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

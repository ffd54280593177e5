// The core's TopoJSON driver and the vector library's reader give the same
// layers, fields, values and geometries for one topology in the usual form,
// and each reads what the other writes. (The core also labels lon/lat data
// EPSG:4326; the library leaves CRS decisions to its caller.)
#include <gtest/gtest.h>

#include "core/drivers/vector/topojson/topojson.h"
#include "vector_lib/topojson/topojson.h"

namespace gorvex::drivers::topojson {
namespace {

using kxvector::Layer;

void expect_same_layers(const std::vector<Layer>& core, const std::vector<Layer>& lib, const std::string& what) {
  ASSERT_EQ(core.size(), lib.size()) << what;
  for (size_t i = 0; i < core.size(); ++i) {
    const Layer& a = core[i];
    const Layer& b = lib[i];
    EXPECT_EQ(a.name, b.name) << what;
    ASSERT_EQ(a.schema.size(), b.schema.size()) << what << " " << a.name;
    for (size_t k = 0; k < a.schema.size(); ++k) {
      EXPECT_EQ(a.schema.field(k).name, b.schema.field(k).name) << what;
      EXPECT_EQ(a.schema.field(k).field_type, b.schema.field(k).field_type) << what << " " << a.schema.field(k).name;
    }
    ASSERT_EQ(a.features.size(), b.features.size()) << what << " " << a.name;
    for (size_t f = 0; f < a.features.size(); ++f) {
      EXPECT_EQ(a.features[f].geometry, b.features[f].geometry) << what << " " << a.name << "[" << f << "]";
      for (size_t k = 0; k < a.schema.size(); ++k)
        EXPECT_EQ(a.features[f].get(k), b.features[f].get(k)) << what << " " << a.name << "[" << f << "]." << k;
    }
  }
}

constexpr const char* kUsual = R"({"type":"Topology","transform":{"scale":[0.5,0.25],"translate":[10,20]},
 "arcs":[[[8,0],[0,8]],[[8,8],[-8,0],[0,-8],[8,0]],[[8,0],[8,0],[0,8],[-8,0]],[[2,2],[0,2],[2,0],[0,-2],[-2,0]],
         [[0,10],[5,2],[4,-2]]],
 "objects":{
  "places":{"type":"GeometryCollection","geometries":[
    {"type":"Polygon","arcs":[[0,1],[3]],"id":"zh","properties":{"name":"Zürich","pop":1099511627777,"r":0.5,
     "mix":1,"nul":null,"j":{"q":[1,"x"]},"id":"shadowed"}},
    {"type":"MultiPolygon","arcs":[[[2,-1]]],"id":17,"properties":{"name":"東京","pop":-3000000000,"r":3,
     "mix":"s"}},
    {"type":"LineString","arcs":[4],"properties":{"name":null,"pop":9007199254740993,"r":2.0,"mix":true}},
    {"type":"MultiLineString","arcs":[[4],[-1]],"properties":{"arr":[1,2.5]}},
    {"type":"Point","coordinates":[3,3],"properties":{"day":"2024-02-29"}},
    {"type":"MultiPoint","coordinates":[[1,1],[30,30]]},
    {"type":null,"properties":{"name":"none"}}]},
  "border":{"type":"LineString","arcs":[0]},
  "spot":{"type":"Point","coordinates":[0,0],"id":"own","properties":{"k":"v"}}}})";

TEST(TopoJsonTwoReaders, SameLayersFieldsAndValuesOnTheSameBytes) {
  auto core = parse(kUsual);
  ASSERT_TRUE(core.ok()) << core.error().text();
  auto lib = kxvector::topojson::parse_layers(kUsual);
  ASSERT_TRUE(lib.ok()) << lib.error().text();
  ASSERT_EQ(core.value().size(), 2u);
  EXPECT_EQ(core.value()[0].name, "places");
  EXPECT_EQ(core.value()[1].name, "TopoJSON");
  expect_same_layers(core.value(), lib.value(), "usual");
}

TEST(TopoJsonTwoReaders, EachReadsWhatTheOtherWrites) {
  auto layers = parse(kUsual);
  ASSERT_TRUE(layers.ok()) << layers.error().text();
  const Layer& places = layers.value()[0];
  // The two readers are compared with each other: the library's writer
  // starts rings at their canonical vertex, and a field that is null
  // everywhere leaves no trace in either text.
  const std::string lib_text = kxvector::topojson::to_string_with_options(places, {});
  auto core_of_lib = parse(lib_text);
  ASSERT_TRUE(core_of_lib.ok()) << core_of_lib.error().text();
  auto lib_of_lib = kxvector::topojson::parse_layers(lib_text);
  ASSERT_TRUE(lib_of_lib.ok()) << lib_of_lib.error().text();
  expect_same_layers(core_of_lib.value(), lib_of_lib.value(), "library text");

  const std::string core_text = to_string(std::span(&places, 1));
  auto lib_of_core = kxvector::topojson::parse_layers(core_text);
  ASSERT_TRUE(lib_of_core.ok()) << lib_of_core.error().text();
  auto core_of_core = parse(core_text);
  ASSERT_TRUE(core_of_core.ok()) << core_of_core.error().text();
  expect_same_layers(core_of_core.value(), lib_of_core.value(), "core text");
}

}  // namespace
}  // namespace gorvex::drivers::topojson

// TopoJSON both ways against GDAL (pyogrio): a topology in the usual form,
// written here by hand (shared arcs, negative references, quantized
// delta-encoded arcs), reads as GDAL reads it; what our writer makes reads
// in GDAL as the layer written. Skipped when python3 with pyogrio, pyarrow
// and shapely is missing (a failure under CI).
#include <gtest/gtest.h>

#include <string>

#include "../gdal_layers.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"
#include "vector_lib/registry/vector_registry.h"
#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {
namespace {

using Grid = std::vector<std::pair<int, int>>;

// Arcs on the quantized grid, as the text holds them: the first position
// absolute, the others as differences from the one before.
std::string delta_arcs(const std::vector<Grid>& arcs) {
  std::string out = "[";
  for (size_t a = 0; a < arcs.size(); ++a) {
    if (a) out += ",";
    out += "[";
    int px = 0, py = 0;
    for (size_t i = 0; i < arcs[a].size(); ++i) {
      const auto [x, y] = arcs[a][i];
      if (i) out += ",";
      out += "[" + std::to_string(x - px) + "," + std::to_string(y - py) + "]";
      px = x;
      py = y;
    }
    out += "]";
  }
  return out + "]";
}

const std::string kLongText(300, 'w');

// Two squares sharing the edge x = 8 (arc 0), the first with a hole (arc 3);
// an island with a hole (arcs 4, 5); a line (arc 6). Grid units are 0.5 by
// 0.25 from (10, 20).
std::string usual_topology() {
  const std::string arcs = delta_arcs({
      {{8, 0}, {8, 8}},
      {{8, 8}, {0, 8}, {0, 0}, {8, 0}},
      {{8, 0}, {16, 0}, {16, 8}, {8, 8}},
      {{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}},
      {{20, 0}, {24, 0}, {24, 4}, {20, 4}, {20, 0}},
      {{21, 1}, {21, 2}, {22, 2}, {22, 1}, {21, 1}},
      {{0, 10}, {5, 12}, {9, 10}},
  });
  return R"({"type":"Topology","transform":{"scale":[0.5,0.25],"translate":[10,20]},"objects":{
  "places":{"type":"GeometryCollection","geometries":[
    {"type":"Polygon","arcs":[[0,1],[3]],"id":"zh","properties":{"name":"Zürich — Grüezi","pop":1099511627777,
     "small":7,"area":12.5,"founded":"1291-08-01","note":")" + kLongText + R"("}},
    {"type":"MultiPolygon","arcs":[[[2,-1]],[[4],[5]]],"id":17,"properties":{"name":"東京","pop":-3000000000,
     "small":null,"area":3,"founded":null,"note":""}},
    {"type":"LineString","arcs":[6],"properties":{"name":"line","pop":2147483648,"small":-2147483648,
     "area":1e-7,"founded":"2024-02-29","note":"a, \"quoted\" b"}},
    {"type":"MultiLineString","arcs":[[6],[-1]],"properties":{"name":null,"pop":0,"small":0,"area":-0.5}},
    {"type":"Point","coordinates":[3,3],"properties":{"name":"pt","pop":9007199254740993}},
    {"type":"MultiPoint","coordinates":[[1,1],[30,30]],"properties":{}},
    {"type":null,"properties":{"name":"no geometry"}}]},
  "lakes":{"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[-4]],"properties":{"depth":4.5}}]},
  "border":{"type":"LineString","arcs":[0]}},
  "arcs":)" + arcs + "}";
}

std::vector<Coord> xys(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<Coord> out;
  for (auto [x, y] : pts) out.push_back(Coord::xy(x, y));
  return out;
}

// Every kind of geometry and value our writer takes, the field "id" first.
Layer every_kind() {
  Layer l("kinds");
  for (auto [name, type] : {std::pair{"id", FieldType::Text}, {"name", FieldType::Text}, {"big", FieldType::Integer},
                            {"small", FieldType::Integer}, {"real", FieldType::Float}, {"day", FieldType::Date},
                            {"stamp", FieldType::DateTime}, {"flag", FieldType::Boolean}})
    l.add_field(FieldDef(name, type));
  const auto shell = xys({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const auto hole = xys({{2, 2}, {2, 4}, {4, 4}, {4, 2}});
  const Geometry geometries[] = {
      Geometry::polygon(shell, {hole}),
      Geometry::multi_polygon({{xys({{10, 0}, {20, 0}, {20, 10}, {10, 10}}), {}},
                               {xys({{30, 30}, {40, 30}, {40, 40}, {30, 40}}), {xys({{32, 32}, {34, 32}, {34, 34}})}}}),
      Geometry::line_string(xys({{0, 0}, {3.25, 4.5}, {6, -0.125}})),
      Geometry(MultiLineString{{xys({{6, 0}, {3, 4}}), xys({{10, 0}, {10, 10}})}}),
      Geometry::point(-71.0625, 42.25),
      Geometry(MultiPoint{xys({{1, 1}, {2, 2}})}),
  };
  const std::vector<FieldValue> rows[] = {
      {FieldValue::text("a"), FieldValue::text("Zürich — Grüezi " + kLongText), FieldValue::integer(1099511627777),
       FieldValue::integer(7), FieldValue::real(2.0), FieldValue::date("1291-08-01"),
       FieldValue::date_time("2024-01-31T12:34:56"), FieldValue::boolean(true)},
      {FieldValue::null(), FieldValue::text("東京"), FieldValue::integer(-3000000000), FieldValue::null(),
       FieldValue::real(0.1), FieldValue::null(), FieldValue::null(), FieldValue::boolean(false)},
      {FieldValue::text("c"), FieldValue::text("a, \"quoted\" b"), FieldValue::integer(9007199254740993),
       FieldValue::integer(-2147483648), FieldValue::real(-1e-7), FieldValue::date("2024-02-29"),
       FieldValue::date_time("1999-12-31T23:59:59"), FieldValue::null()},
      {FieldValue::text("d"), FieldValue::null(), FieldValue::integer(0), FieldValue::integer(0),
       FieldValue::real(1e300), FieldValue::date("2000-01-01"), FieldValue::date_time("2000-01-01T00:00:00"),
       FieldValue::boolean(true)},
      {FieldValue::text("e"), FieldValue::text(""), FieldValue::integer(-9223372036854775807LL - 1),
       FieldValue::integer(2147483647), FieldValue::real(-0.5), FieldValue::null(), FieldValue::null(),
       FieldValue::boolean(false)},
      {FieldValue::text("f"), FieldValue::text("mp"), FieldValue::integer(9223372036854775807LL), FieldValue::null(),
       FieldValue::null(), FieldValue::date("1970-01-01"), FieldValue::null(), FieldValue::null()},
  };
  for (size_t i = 0; i < std::size(geometries); ++i) {
    Feature f;
    f.fid = i;
    f.geometry = geometries[i];
    f.attributes = rows[i];
    l.push(std::move(f));
  }
  return l;
}

TEST(TopoJsonGdal, UsualTopologyReadsAsGdalReadsIt) {
  if (!testing::gdal_oracle_available()) GORVEX_ORACLE_SKIP() << "python3 with pyogrio, pyarrow and shapely is missing";
  gorvex_test::TempDir dir("topojson-gdal-read");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.write("usual.topojson", usual_topology());
  auto layers = vector_format::read_layers(VectorFormat::TopoJson, path);
  ASSERT_TRUE(layers.ok()) << layers.error().text();
  const std::vector<Layer>& got = layers.value();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "places");
  EXPECT_EQ(got[1].name, "lakes");
  EXPECT_EQ(got[2].name, "TopoJSON");
  // What GDAL must agree with, spelled out for the first feature.
  const Layer& places = got[0];
  ASSERT_EQ(places.features.size(), 7u);
  EXPECT_EQ(places.features[0].get(0), FieldValue::text("zh"));
  EXPECT_EQ(places.features[0].get(2), FieldValue::integer(1099511627777));
  EXPECT_EQ(places.features[4].get(2), FieldValue::integer(9007199254740993));
  EXPECT_EQ(places.features[0].geometry,
            Geometry::polygon(xys({{14, 20}, {14, 22}, {10, 22}, {10, 20}}), {xys({{11, 20.5}, {11, 21}, {12, 21}, {12, 20.5}})}));
  EXPECT_EQ(places.features[1].get(0), FieldValue::text("17"));
  EXPECT_EQ(got[2].features[0].get(0), FieldValue::text("border"));

  const std::string expected = dir.write("expected.json", testing::layers_json(got));
  const auto run = testing::gdal_report(path, expected);
  if (run.exit_code == 77) GORVEX_ORACLE_SKIP() << "python3 with pyogrio, pyarrow and shapely is missing";
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(run.out, "OK\n");
}

TEST(TopoJsonGdal, OurTopologyReadsInGdalAsTheLayerWritten) {
  if (!testing::gdal_oracle_available()) GORVEX_ORACLE_SKIP() << "python3 with pyogrio, pyarrow and shapely is missing";
  gorvex_test::TempDir dir("topojson-gdal-write");
  ASSERT_TRUE(dir.ok());
  const Layer l = every_kind();
  // Absolute arcs: GDAL reads the very layer written.
  const std::string path = dir.file("kinds.topojson");
  ASSERT_TRUE(vector_format::write(VectorFormat::TopoJson, l, path).ok());
  const std::string expected = dir.write("expected.json", testing::layers_json({l}));
  auto run = testing::gdal_report(path, expected);
  if (run.exit_code == 77) GORVEX_ORACLE_SKIP() << "python3 with pyogrio, pyarrow and shapely is missing";
  EXPECT_EQ(run.out, "OK\n");
  // And we read the values back as written (dates typed from their texts,
  // as GeoJSON properties are); the layer keeps its name.
  auto back = kxvector::read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back.value().name, "kinds");
  ASSERT_EQ(back.value().features.size(), l.features.size());
  for (size_t i = 0; i < l.features.size(); ++i) {
    for (size_t k : {0, 1, 2, 3, 4, 5, 7})
      EXPECT_EQ(back.value().features[i].get(k), l.features[i].get(k)) << i << "/" << k;
  }

  // Quantized, delta-encoded arcs: GDAL reads what we read.
  const std::string quantized = dir.write("q.topojson", to_string_with_options(l, {100000, true}));
  auto ours = parse_layers(to_string_with_options(l, {100000, true}));
  ASSERT_TRUE(ours.ok()) << ours.error().text();
  const std::string qexpected = dir.write("qexpected.json", testing::layers_json(ours.value()));
  run = testing::gdal_report(quantized, qexpected);
  EXPECT_EQ(run.out, "OK\n");
}

}  // namespace
}  // namespace kxvector::topojson

#include "core/drivers/vector/topojson/topojson.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include "support/temp_dir.h"

namespace {

namespace topojson = gorvex::drivers::topojson;
using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

std::vector<Layer> parsed(const std::string& text) {
  auto r = topojson::parse(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? std::move(r).value() : std::vector<Layer>{};
}

std::string topo(const std::string& objects, const std::string& arcs, const std::string& extra = "") {
  return "{\"type\":\"Topology\"" + extra + ",\"objects\":{" + objects + "},\"arcs\":[" + arcs + "]}";
}

TEST(TopoJsonReader, ErrorsAndEmptyTopologies) {
  for (const char* bad : {"[]", "{\"type\":\"FeatureCollection\"}", "{\"type\":\"topology\"}"}) {
    auto r = topojson::parse(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "TopoJSON: not a Topology");
  }
  auto r = topojson::parse("{\"type\":");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
  EXPECT_TRUE(r.error().text().starts_with("TopoJSON: "));
  EXPECT_TRUE(parsed("{\"type\":\"Topology\"}").empty());
}

TEST(TopoJsonReader, RefusesArcReferencesThatExplode) {
  // A 1,000-point arc referenced 200,000 times would be 2e8 coordinates.
  std::string arc = "[";
  for (int i = 0; i < 1000; ++i) arc += (i ? ",[" : "[") + std::to_string(i) + ",0]";
  arc += "]";
  std::string refs = "[";
  for (int i = 0; i < 200000; ++i) refs += i ? ",0" : "0";
  refs += "]";
  auto r = topojson::parse(topo(R"("x":{"type":"LineString","arcs":)" + refs + "}", arc));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
  EXPECT_TRUE(r.error().text().starts_with("TopoJSON: arc references expand")) << r.error().text();
  // Shared borders used a few times stay well inside the budget.
  EXPECT_TRUE(topojson::parse(topo(R"("x":{"type":"LineString","arcs":[0,-1,0,-1]})", arc)).ok());
}

TEST(TopoJsonReader, GatheredObjectsTakeTheirKeysAsIds) {
  const auto layers = parsed(topo(R"("a":{"type":"Point","coordinates":[1,2]},"b":{"type":"Point","coordinates":[3,4],"id":9})", ""));
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].name, "TopoJSON");
  EXPECT_EQ(layers[0].schema.field(0).name, "id");
  EXPECT_EQ(*layers[0].features[0].get(0).if_text(), "a");
  EXPECT_EQ(*layers[0].features[1].get(0).if_text(), "9");
  EXPECT_EQ(layers[0].crs->epsg, 4326u);
}

TEST(TopoJsonReader, QuantisedArcs) {
  const std::string arcs = "[[2,2],[1,0],[0,1]]";
  const std::string objects = R"("l":{"type":"GeometryCollection","geometries":[{"type":"LineString","arcs":[0]},
      {"type":"Point","coordinates":[1,2,3]},{"type":"MultiPoint","coordinates":[[1],["a",2],[0,0]]}]})";
  const auto q = parsed(topo(objects, arcs, R"(,"transform":{"scale":[0.5,0.5],"translate":[10,20]})"));
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(*q[0].features[0].geometry,
            Geometry::line_string({Coord::xy(11, 21), Coord::xy(11.5, 21), Coord::xy(11.5, 21.5)}));
  EXPECT_EQ(*q[0].features[1].geometry, Geometry(kxvector::Point{Coord::xyz(10.5, 21, 3)}));
  EXPECT_EQ(*q[0].features[2].geometry, Geometry(kxvector::MultiPoint{{Coord::xy(10, 20)}}));
  const auto plain = parsed(topo(objects, arcs, R"(,"transform":{"scale":[0.5],"translate":[10,20]})"));
  EXPECT_EQ(*plain[0].features[0].geometry, Geometry::line_string({Coord::xy(2, 2), Coord::xy(1, 0), Coord::xy(0, 1)}));
}

TEST(TopoJsonReader, StitchingAndRings) {
  // Arcs: 0 = A B C, 1 = C D, 2 = D C, 3 = closed square, 4 = A B A.
  const std::string arcs =
      "[[0,0],[1,0],[1,1]],[[1,1],[0,1]],[[0,1],[1,1]],[[0,0],[2,0],[2,2],[0,2],[0,0]],[[0,0],[1,0],[0,0]]";
  const std::string objects = R"("g":{"type":"GeometryCollection","geometries":[
      {"type":"LineString","arcs":[0,1]},
      {"type":"LineString","arcs":[0,-3]},
      {"type":"LineString","arcs":[0,1.5,"x",99,-100]},
      {"type":"Polygon","arcs":[[0,1,-1]]},
      {"type":"Polygon","arcs":[[4],[3]]},
      {"type":"Polygon","arcs":[[4]]},
      {"type":"MultiLineString","arcs":[[0],[]]},
      {"type":"MultiPolygon","arcs":[[[3]],[[4]]]},
      {"type":"GeometryCollection","geometries":[{"type":"LineString","arcs":[1]},{"type":"Bogus"}]},
      {"type":"Polygon"},
      {"type":"LineString","arcs":[-9223372036854775808]}]})";
  const auto l = parsed(topo(objects, arcs))[0];
  const Geometry abcd = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 1)});
  EXPECT_EQ(*l.features[0].geometry, abcd);
  EXPECT_EQ(*l.features[1].geometry, abcd);
  EXPECT_EQ(l.features[2].geometry->as<kxvector::LineString>().coords.size(), 3u);
  // A B C D + C B A stitched: A B C D B A... the first ring closes on A.
  EXPECT_EQ(l.features[3].geometry->as<kxvector::Polygon>().exterior.size(), 5u);
  const auto& p = l.features[4].geometry->as<kxvector::Polygon>();
  EXPECT_EQ(p.exterior.size(), 4u);
  EXPECT_TRUE(p.interiors.empty());
  EXPECT_FALSE(l.features[5].geometry);
  EXPECT_EQ(l.features[6].geometry->as<kxvector::MultiLineString>().lines.size(), 2u);
  EXPECT_EQ(l.features[7].geometry->as<kxvector::MultiPolygon>().polygons.size(), 1u);
  EXPECT_EQ(l.features[8].geometry->as<kxvector::GeometryCollection>().geometries.size(), 1u);
  EXPECT_FALSE(l.features[9].geometry);
  EXPECT_TRUE(l.features[10].geometry->as<kxvector::LineString>().coords.empty());
}

TEST(TopoJsonReader, PropertiesAndCrs) {
  const auto l = parsed(topo(R"("p":{"type":"GeometryCollection","geometries":[
      {"type":"Point","coordinates":[1,1],"id":"own","properties":{"v":1,"w":1,"n":null,"id":"ignored","j":[1]}},
      {"type":"Point","coordinates":[500000,1],"properties":{"v":2.5,"w":"x","n":null,"j":{"a":2}}}]})",
                             ""))[0];
  std::vector<std::pair<std::string, FieldType>> fields;
  for (const auto& f : l.schema.fields()) fields.emplace_back(f.name, f.field_type);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, FieldType>>{{"id", FieldType::Text},
                                                                    {"v", FieldType::Float},
                                                                    {"w", FieldType::Text},
                                                                    {"n", FieldType::Text},
                                                                    {"j", FieldType::Json}}));
  EXPECT_EQ(*l.features[0].get(0).if_text(), "own");
  EXPECT_TRUE(l.features[1].get(0).is_null());
  EXPECT_EQ(*l.features[0].get(1).if_float(), 1.0);
  EXPECT_EQ(*l.features[0].get(2).if_text(), "1");
  EXPECT_EQ(*l.features[1].get(2).if_text(), "x");
  EXPECT_TRUE(l.features[0].get(3).is_null());
  EXPECT_EQ(*l.features[1].get(4).if_text(), "{\"a\":2}");
  EXPECT_FALSE(l.crs);

  // ISO dates and date-times are typed as the GeoJSON reader types them: a
  // field of both is DateTime, of a date and other text Text.
  const auto dates = parsed(topo(R"("p":{"type":"GeometryCollection","geometries":[
      {"type":"Point","coordinates":[1,1],"properties":{"d":"2024-01-31","t":"2024-01-31T10:00:00","m":"2024-01-31",
                                                       "x":"2024-01-31"}},
      {"type":"Point","coordinates":[2,1],"properties":{"d":null,"t":"2024-02-01 10:00:00Z","m":"2024-01-31T10:00:00",
                                                       "x":"soon"}}]})",
                                     ""))[0];
  fields.clear();
  for (const auto& f : dates.schema.fields()) fields.emplace_back(f.name, f.field_type);
  EXPECT_EQ(fields, (std::vector<std::pair<std::string, FieldType>>{{"id", FieldType::Text},
                                                                    {"d", FieldType::Date},
                                                                    {"t", FieldType::DateTime},
                                                                    {"m", FieldType::DateTime},
                                                                    {"x", FieldType::Text}}));
  EXPECT_EQ(dates.features[0].get(1), kxvector::FieldValue::date("2024-01-31"));
  EXPECT_EQ(dates.features[1].get(2), kxvector::FieldValue::date_time("2024-02-01 10:00:00Z"));
  EXPECT_EQ(dates.features[1].get(4), kxvector::FieldValue::text("soon"));
}

Layer roads() {
  Layer l("roads");
  l.add_field(kxvector::FieldDef("id", FieldType::Integer));
  l.add_field(kxvector::FieldDef("name", FieldType::Text));
  kxvector::Feature f;
  f.geometry = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)});
  f.attributes = {FieldValue::integer(7), FieldValue::text("A")};
  l.push(f);
  return l;
}

TEST(TopoJsonWriter, Documents) {
  const Layer one[] = {roads()};
  EXPECT_EQ(topojson::to_string(one),
            R"({"type":"Topology","objects":{"roads":{"type":"GeometryCollection","geometries":[{"type":"LineString","arcs":[0],"id":7,"properties":{"name":"A"}}]}},"arcs":[[[0.0,0.0],[1.0,1.0]]]})");
  EXPECT_EQ(topojson::to_string({}), R"({"type":"Topology","objects":{},"arcs":[]})");
  const Layer empty[] = {Layer("e")};
  EXPECT_EQ(topojson::to_string(empty),
            R"({"type":"Topology","objects":{"e":{"type":"GeometryCollection","geometries":[]}},"arcs":[]})");
}

TEST(TopoJsonWriter, ArcsAndValues) {
  Layer l("x");
  l.add_field(kxvector::FieldDef("id", FieldType::Text));
  l.add_field(kxvector::FieldDef("j", FieldType::Json));
  l.add_field(kxvector::FieldDef("f", FieldType::Float));
  const auto add = [&](std::optional<Geometry> g, std::vector<FieldValue> v) {
    kxvector::Feature f;
    f.geometry = std::move(g);
    f.attributes = std::move(v);
    l.push(f);
  };
  add(Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(0, 1)}),
      {FieldValue::null(), FieldValue::text("[1,2]"), FieldValue::real(NAN)});
  add(Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(0, 1), Coord::xy(0, 0)},
                        {{Coord::xy(0.1, 0.1), Coord::xy(0.2, 0.1), Coord::xy(0.1, 0.2)}}),
      {FieldValue::text("p"), FieldValue::text("not json")});
  add(std::nullopt, {FieldValue::null(), FieldValue::null(), FieldValue::real(2)});
  add(Geometry(kxvector::Point{Coord::xyz(1, 2, 3)}), {});
  const Layer layers[] = {l};
  EXPECT_EQ(topojson::to_string(layers),
            "{\"type\":\"Topology\",\"objects\":{\"x\":{\"type\":\"GeometryCollection\",\"geometries\":["
            "{\"type\":\"Polygon\",\"arcs\":[[0]],\"properties\":{\"j\":[1,2],\"f\":null}},"
            "{\"type\":\"Polygon\",\"arcs\":[[1],[2]],\"id\":\"p\",\"properties\":{\"j\":\"not json\"}},"
            "{\"type\":null,\"properties\":{\"j\":null,\"f\":2.0}},"
            "{\"type\":\"Point\",\"coordinates\":[1.0,2.0],\"properties\":{}}]}},\"arcs\":["
            "[[0.0,0.0],[1.0,0.0],[0.0,1.0],[0.0,0.0]],[[0.0,0.0],[1.0,0.0],[0.0,1.0],[0.0,0.0]],"
            "[[0.1,0.1],[0.2,0.1],[0.1,0.2],[0.1,0.1]]]}");
}

TEST(TopoJsonWriter, LayersOfOneNameStayApart) {
  const Layer two[] = {roads(), roads()};
  const auto back = parsed(topojson::to_string(two));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "roads");
  EXPECT_EQ(back[1].name, "roads (2)");
}

TEST(TopoJson, RoundTripsEveryGeometryKind) {
  Layer l("all");
  l.add_field(kxvector::FieldDef("n", FieldType::Integer));
  const std::vector<Geometry> geoms = {
      Geometry::point(1.5, -2),
      Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1), Coord::xy(2, 0)}),
      Geometry::polygon({Coord::xy(0, 0), Coord::xy(4, 0), Coord::xy(4, 4)}, {{Coord::xy(1, 1), Coord::xy(2, 1), Coord::xy(2, 2)}}),
      kxvector::MultiPoint{{Coord::xy(1, 2), Coord::xy(3, 4)}},
      kxvector::MultiLineString{{{Coord::xy(0, 0), Coord::xy(1, 1)}, {Coord::xy(2, 2), Coord::xy(3, 3)}}},
      kxvector::MultiPolygon{{kxvector::Polygon{{Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}, {}},
                              kxvector::Polygon{{Coord::xy(5, 5), Coord::xy(6, 5), Coord::xy(6, 6)}, {}}}},
      kxvector::GeometryCollection{{Geometry::point(9, 9), Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)})}},
  };
  for (size_t i = 0; i < geoms.size(); ++i) {
    kxvector::Feature f;
    f.fid = i;
    f.geometry = geoms[i];
    f.attributes = {FieldValue::integer(static_cast<int64_t>(i))};
    l.push(f);
  }
  const std::string path = gorvex_test::process_temp_dir() + "/all.topojson";
  const Layer layers[] = {l};
  ASSERT_TRUE(topojson::write_layers(layers, path).ok());
  auto back = topojson::read(path);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back.value().size(), 1u);
  const Layer& r = back.value()[0];
  ASSERT_EQ(r.features.size(), geoms.size());
  for (size_t i = 0; i < geoms.size(); ++i) {
    EXPECT_EQ(*r.features[i].geometry, geoms[i]) << i;
    EXPECT_EQ(*r.features[i].get(1).if_integer(), static_cast<int64_t>(i));
  }
}

}  // namespace

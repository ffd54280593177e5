#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "support/temp_dir.h"
#include "vector_lib/json/parser.h"
#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {
namespace {

std::vector<Coord> xys(std::initializer_list<std::pair<double, double>> pts) {
  std::vector<Coord> out;
  for (auto [x, y] : pts) out.push_back(Coord::xy(x, y));
  return out;
}

Layer layer_of(std::vector<std::optional<Geometry>> geometries) {
  Layer l("any name");
  for (auto& g : geometries) {
    Feature f;
    f.fid = l.features.size();
    f.geometry = std::move(g);
    l.push(std::move(f));
  }
  return l;
}

// The members after the objects of the written text: arcs and what follows.
std::string tail_after_features(const std::string& text) {
  const size_t at = text.find("]}},\"arcs\"");
  return at == std::string::npos ? text : text.substr(at + 4);
}

// The geometry objects of the one GeometryCollection object written.
const std::vector<json::Jv>& geometries(const json::Jv& root) {
  return root.get("objects")->object.at(0).value.get("geometries")->array;
}

json::Jv parsed(const std::string& text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : json::Jv();
}

// The references each feature's geometry holds, as compact JSON.
std::vector<std::string> arcs_members(const std::string& text) {
  const json::Jv root = parsed(text);
  std::vector<std::string> out;
  for (const json::Jv& g : geometries(root)) out.push_back(jv_to_json(*g.get("arcs")));
  return out;
}

// The standard form: one GeometryCollection object named by the layer whose
// geometry objects carry the properties; the field "id" is the "id" member.
TEST(TopoJsonWriter, WholeTextOfASmallLayer) {
  Layer l = layer_of({Geometry::line_string(xys({{0, 0}, {1.5, -2}})), std::nullopt});
  l.add_field(FieldDef("name", FieldType::Text));
  l.add_field(FieldDef("id", FieldType::Text));
  l.features[0].attributes = {FieldValue::text("a\"b"), FieldValue::text("k1")};
  EXPECT_EQ(to_string_with_options(l, {}),
            R"({"type":"Topology","objects":{"any name":{"type":"GeometryCollection","geometries":[)"
            R"({"type":"LineString","arcs":[0],"id":"k1","properties":{"name":"a\"b"}},)"
            R"({"type":null,"properties":{}}]}},"arcs":[[[0,0],[1.5,-2]]]})");
}

TEST(TopoJsonWriter, EmptyLayerHasNoTransformOrBboxWhateverTheOptions) {
  const std::string expected =
      R"({"type":"Topology","objects":{"x":{"type":"GeometryCollection","geometries":[]}},"arcs":[]})";
  for (auto opt : {TopoJsonWriteOptions{}, TopoJsonWriteOptions{11, false}, TopoJsonWriteOptions{std::nullopt, true}})
    EXPECT_EQ(to_string_with_options(Layer("x"), opt), expected);
  // A layer without a name still needs a key.
  EXPECT_NE(to_string_with_options(Layer(""), {}).find(R"("objects":{"layer":)"), std::string::npos);
}

TEST(TopoJsonWriter, SharesEqualAndReversedLinesAndDropsRepeats) {
  const auto line = xys({{0, 0}, {1, 1}, {2, 0}});
  const std::string text = to_string_with_options(
      layer_of({Geometry::line_string(line), Geometry::line_string(line),
                Geometry::line_string(xys({{2, 0}, {1, 1}, {0, 0}})),
                Geometry::line_string(xys({{5, 5}, {5, 5}, {6, 6}, {6, 6}})),
                Geometry(MultiLineString{{line, xys({{6, 6}, {5, 5}})}}),
                // Lines differing only in z share one arc, stored as registered first (z never written).
                Geometry::line_string({Coord::xyz(0, 0, 7), Coord::xyz(1, 1, 7), Coord::xyz(2, 0, 7)})}),
      {});
  EXPECT_EQ(arcs_members(text), (std::vector<std::string>{"[0]", "[0]", "[-1]", "[1]", "[[0],[-2]]", "[0]"}));
  EXPECT_EQ(tail_after_features(text), R"("arcs":[[[0,0],[1,1],[2,0]],[[5,5],[6,6]]]})");
}

// One ring given from any start vertex, in either winding, open or closed,
// is one arc in a canonical start and direction.
TEST(TopoJsonWriter, RingsShareOneCanonicalArc) {
  const std::vector<std::vector<Coord>> variants = {
      xys({{0, 0}, {1, 0}, {1, 1}, {0, 1}}),          // counter-clockwise, first
      xys({{1, 1}, {0, 1}, {0, 0}, {1, 0}}),          // another start
      xys({{1, 1}, {1, 0}, {0, 0}, {0, 1}}),          // clockwise
      xys({{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}),  // closed
  };
  std::vector<std::optional<Geometry>> geoms;
  for (const auto& ring : variants) geoms.push_back(Geometry::polygon(ring));
  // A hole of a MultiPolygon member is registered the same way.
  geoms.push_back(Geometry::multi_polygon({{xys({{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}), {variants[2]}}}));
  const std::string text = to_string_with_options(layer_of(std::move(geoms)), {});
  EXPECT_EQ(arcs_members(text),
            (std::vector<std::string>{"[[0]]", "[[0]]", "[[0]]", "[[0]]", "[[[1],[0]]]"}));
  const json::Jv root = parsed(text);
  EXPECT_EQ(jv_to_json(root.get("arcs")->array[0]), "[[0,0],[0,1],[1,1],[1,0],[0,0]]");
}

TEST(TopoJsonWriter, DegenerateRingsAreClosedWithoutRotation) {
  const std::string text = to_string_with_options(
      layer_of({Geometry::polygon(xys({{3, 3}, {1, 1}})), Geometry::polygon(xys({{2, 2}, {2, 2}, {0, 0}, {2, 2}}))}),
      {});
  EXPECT_EQ(tail_after_features(text), R"("arcs":[[[3,3],[1,1],[3,3]],[[2,2],[0,0],[2,2]]]})");
}

TEST(TopoJsonWriter, CanonicalRotationIsTheLeastOfAllRotations) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> v(-2, 2);  // few values: many ties and repeats
  for (int round = 0; round < 300; ++round) {
    std::vector<Coord> ring;
    const int n = 1 + round % 9;
    for (int i = 0; i < n; ++i) ring.push_back(Coord::xy(v(rng), v(rng)));
    auto key = [](const std::vector<Coord>& r) {
      std::vector<std::pair<uint64_t, uint64_t>> k;
      for (const Coord& c : r) k.emplace_back(std::bit_cast<uint64_t>(c.x), std::bit_cast<uint64_t>(c.y));
      return k;
    };
    std::vector<Coord> best = ring;
    for (int s = 1; s < n; ++s) {
      std::vector<Coord> rot(ring.begin() + s, ring.end());
      rot.insert(rot.end(), ring.begin(), ring.begin() + s);
      if (key(rot) < key(best)) best = rot;
    }
    EXPECT_EQ(key(canonical_open_ring_rotation(ring)), key(best)) << "round " << round;
  }
}

TEST(TopoJsonWriter, PropertyValuesAndIds) {
  Layer l = layer_of({std::nullopt, std::nullopt});
  for (auto [name, type] : {std::pair{"i", FieldType::Integer}, {"f", FieldType::Float}, {"b", FieldType::Blob},
                            {"d", FieldType::Date}, {"t", FieldType::DateTime}, {"o", FieldType::Boolean}})
    l.add_field(FieldDef(name, type));
  l.features[0].attributes = {FieldValue::integer(9007199254740993),
                              FieldValue::real(0.1),
                              FieldValue::blob({0x01, 0xAB}),
                              FieldValue::date("2024-01-02"),
                              FieldValue::date_time("2024-01-02T03:04:05"),
                              FieldValue::boolean(false),
                              FieldValue::text("beyond the schema")};
  l.features[1].fid = 41;
  l.features[1].attributes = {FieldValue::null()};
  const std::string text = to_string_with_options(l, {});
  // 64-bit integers are written exactly, not through a double.
  EXPECT_NE(text.find(R"({"type":null,"properties":{"i":9007199254740993,"f":0.1,"b":"01AB",)"
                      R"("d":"2024-01-02","t":"2024-01-02T03:04:05","o":false}})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"type":null,"properties":{}})"), std::string::npos) << text;
  // A Json field holds JSON text, written as the value it is.
  Layer j = layer_of({Geometry::point(0, 0), Geometry::point(1, 1)});
  j.add_field(FieldDef("j", FieldType::Json));
  j.features[0].attributes = {FieldValue::text(R"( {"a":[1,2.5,"x"]} )")};
  j.features[1].attributes = {FieldValue::text("not json")};
  const std::string jt = to_string_with_options(j, {});
  EXPECT_NE(jt.find(R"("properties":{"j":{"a":[1,2.5,"x"]}})"), std::string::npos) << jt;
  EXPECT_NE(jt.find(R"("properties":{"j":"not json"})"), std::string::npos) << jt;
}

TEST(TopoJsonWriter, QuantizesArcsAndPoints) {
  const Layer l = layer_of({Geometry::line_string(xys({{0, 0}, {5, 10}, {10, 0}})), Geometry::point(4, 6),
                            Geometry(MultiPoint{xys({{4, 6}, {6, 6}})})});
  struct Case {
    std::optional<uint32_t> q;
    bool bbox;
    std::string tail;
    std::string point, multipoint;
  } cases[] = {
      {11, false, R"("arcs":[[[0,0],[5,10],[5,-10]]],"transform":{"scale":[1,1],"translate":[0,0]},"bbox":[0,0,10,10]})",
       "[4,6]", "[[4,6],[6,6]]"},
      {6, false, R"("arcs":[[[0,0],[3,5],[2,-5]]],"transform":{"scale":[2,2],"translate":[0,0]},"bbox":[0,0,10,10]})",
       "[2,3]", "[[2,3],[3,3]]"},
      {1, true, R"("arcs":[[[0,0],[5,10],[10,0]]]})", "[4,6]", "[[4,6],[6,6]]"},
      {std::nullopt, true, R"("arcs":[[[0,0],[5,10],[10,0]]],"bbox":[0,0,10,10]})", "[4,6]", "[[4,6],[6,6]]"},
  };
  for (const Case& c : cases) {
    const std::string text = to_string_with_options(l, {c.q, c.bbox});
    EXPECT_EQ(tail_after_features(text), c.tail) << text;
    const json::Jv root = parsed(text);
    const auto& features = geometries(root);
    EXPECT_EQ(jv_to_json(*features[1].get("coordinates")), c.point);
    EXPECT_EQ(jv_to_json(*features[2].get("coordinates")), c.multipoint);
  }
  // Points alone make no arc positions: no bbox, no transform.
  EXPECT_EQ(tail_after_features(to_string_with_options(layer_of({Geometry::point(1, 2)}), {11, true})),
            R"("arcs":[]})");
}

TEST(TopoJsonWriter, QuantizedOutputReadsBackWithinHalfAStep) {
  const Layer l = layer_of({Geometry::polygon(xys({{0.3, 0.1}, {9.7, 0.2}, {5.1, 8.9}})),
                            Geometry::line_string(xys({{1.25, 2.5}, {3.75, 6.25}}))});
  auto back = parse_str(to_string_with_options(l, {1000, false}));
  ASSERT_TRUE(back.ok()) << back.error().text();
  const double step_x = 9.4 / 999, step_y = 8.8 / 999;
  for (size_t i = 0; i < 2; ++i) {
    std::vector<Coord> want, got;
    l.features[i].geometry->for_each_coord([&](const Coord& c) { want.push_back(c); });
    back.value().features[i].geometry->for_each_coord([&](const Coord& c) { got.push_back(c); });
    ASSERT_EQ(got.size(), want.size());
    // The ring may come back rotated; compare as a set of near positions.
    for (const Coord& w : want) {
      bool found = false;
      for (const Coord& g : got)
        found = found || (std::fabs(g.x - w.x) <= step_x / 2 + 1e-12 && std::fabs(g.y - w.y) <= step_y / 2 + 1e-12);
      EXPECT_TRUE(found) << w.x << " " << w.y;
    }
  }
}

TEST(TopoJsonWriter, NonFiniteNumbersAndControlCharactersStayValidJson) {
  Layer l = layer_of({Geometry::point(std::nan(""), std::numeric_limits<double>::infinity())});
  l.add_field(FieldDef("t\x01", FieldType::Text));
  l.add_field(FieldDef("f", FieldType::Float));
  l.features[0].attributes = {FieldValue::text("a\x1f\tb"), FieldValue::real(-std::numeric_limits<double>::infinity())};
  const std::string text = to_string_with_options(l, {});
  EXPECT_NE(text.find(R"({"type":"Point","coordinates":[null,null],"properties":{"t\u0001":"a\u001f\tb","f":null}})"),
            std::string::npos)
      << text;
}

TEST(TopoJsonWriter, WriteReplacesTheFileWhole) {
  gorvex_test::TempDir dir("topojson");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.write("out.topojson", "old content that is longer than the new one ...........");
  const Layer l = layer_of({Geometry::point(1, 2)});
  ASSERT_TRUE(write(l, path).ok());
  auto back = parse_str(to_string_with_options(l, {}));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, to_string_with_options(l, {}));
  auto failed = write(l, dir.file("missing/dir/out.topojson"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), GeoError::Kind::Io);
}

}  // namespace
}  // namespace kxvector::topojson

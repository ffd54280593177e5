#include "core/drivers/vector/osm/builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <algorithm>
#include <optional>
#include <tuple>
#include <string>
#include <variant>
#include <vector>

#include "core/drivers/vector/osm/resolve.h"
#include "core/drivers/vector/osm/spec.h"

namespace {

namespace osm = gorvex::drivers::osm;
using kxvector::Coord;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::GeometryType;
using kxvector::Layer;
using Tags = std::vector<osm::TagView>;

// Nodes 1..4 at the corners of the unit square (counter-clockwise), node 5
// in its middle, nodes 11..14 the square (10,10)-(12,12).
void square_nodes(osm::Builder& b) {
  const double xy[][3] = {{1, 0, 0}, {2, 1, 0}, {3, 1, 1}, {4, 0, 1}, {5, 0.5, 0.5},
                          {11, 10, 10}, {12, 12, 10}, {13, 12, 12}, {14, 10, 12}};
  for (const auto& n : xy) {
    const Coord c = Coord::xy(n[1], n[2]);
    b.node(static_cast<int64_t>(n[0]), c, c, {});
  }
}

void way(osm::Builder& b, int64_t id, std::vector<int64_t> refs, Tags tags) { b.way(id, std::move(refs), tags); }

void relation(osm::Builder& b, int64_t id, std::vector<std::tuple<osm::MemberKind, int64_t, std::string>> members,
              std::vector<osm::Tag> tags) {
  osm::Relation r;
  r.id = id;
  for (auto& [k, ref, role] : members) r.members.push_back({osm::Member{k, ref}, role});
  r.tags = std::move(tags);
  b.relation(std::move(r));
}

constexpr auto W = osm::MemberKind::Way;
constexpr auto N = osm::MemberKind::Node;

using Expected = std::variant<std::monostate, std::string, int64_t>;  // Null, Text, Integer

struct Check {
  size_t layer, feature;
  std::string field;
  Expected value;
};

struct Case {
  std::string name;
  std::function<void(osm::Builder&)> feed;
  std::array<size_t, 5> counts;  // features per layer
  std::vector<Check> checks;
};

Expected as_expected(const FieldValue& v) {
  if (v.is_null()) return std::monostate{};
  if (v.kind() == kxvector::FieldValueKind::Integer) return std::get<int64_t>(v);
  return std::get<std::string>(v);
}

std::string show(const Expected& e) {
  if (std::holds_alternative<std::monostate>(e)) return "Null";
  if (auto* s = std::get_if<std::string>(&e)) return "'" + *s + "'";
  return std::to_string(std::get<int64_t>(e));
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"z_order sums highway rank, bridge and ten times a trimmed layer",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 7, {1, 2}, {{"highway", "primary"}, {"bridge", "yes"}, {"layer", " 2 "}});
         way(b, 8, {1, 2}, {{"highway", "residential"}, {"layer", "abc"}, {"tunnel", "true"}});
         way(b, 9, {1, 2}, {{"railway", "rail"}, {"layer", "-1x"}, {"highway", "bogus"}});
       },
       {0, 3, 0, 0, 0},
       {{1, 0, "z_order", int64_t{37}}, {1, 1, "z_order", int64_t{-7}}, {1, 2, "z_order", int64_t{-5}},
        {1, 2, "railway", std::string("rail")}, {1, 0, "other_tags", std::string(R"("bridge"=>"yes","layer"=>" 2 ")")}}},
      {"building=no makes a closed way an area; area=no anywhere makes it a line",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 20, {1, 2, 3, 4, 1}, {{"building", "no"}});
         way(b, 21, {1, 2, 3, 4, 1}, {{"area", "no"}, {"building", "yes"}});
         way(b, 22, {1, 2, 3, 4, 1}, {{"building", "yes"}, {"area", "no"}});
       },
       {0, 2, 0, 1, 0},
       {{3, 0, "osm_way_id", std::string("20")}, {3, 0, "osm_id", std::monostate{}},
        {3, 0, "building", std::string("no")}, {1, 0, "osm_id", std::string("21")},
        {1, 1, "osm_id", std::string("22")}, {1, 1, "other_tags", std::string(R"("building"=>"yes","area"=>"no")")}}},
      {"a closed way tagged only area=yes is dropped; untagged open ways are dropped",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 30, {1, 2, 3, 4, 1}, {{"area", "yes"}});
         way(b, 31, {1, 2, 3}, {});
         way(b, 32, {1, 2, 3, 4, 1}, {{"area", "yes"}, {"name", "kept"}});
       },
       {0, 0, 0, 1, 0},
       {{3, 0, "osm_way_id", std::string("32")}, {3, 0, "name", std::string("kept")},
        {3, 0, "other_tags", std::monostate{}}}},
      {"two open outer ways close one ring; subarea members are ignored",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 40, {1, 2, 3}, {});
         way(b, 41, {3, 4, 1}, {});
         relation(b, 400, {{W, 40, "outer"}, {W, 41, "outer"}, {W, 999, "subarea"}, {N, 5, "subarea"}},
                  {{"type", "multipolygon"}, {"name", "park"}, {"area", "yes"}, {"leisure", "park"}});
       },
       {0, 0, 0, 1, 0},
       {{3, 0, "osm_id", std::string("400")}, {3, 0, "name", std::string("park")},
        {3, 0, "type", std::string("multipolygon")}, {3, 0, "leisure", std::string("park")},
        {3, 0, "other_tags", std::monostate{}}}},
      {"a multipolygon with a member way missing from the input yields nothing",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 40, {1, 2, 3}, {});
         relation(b, 401, {{W, 40, "outer"}, {W, 41, "outer"}}, {{"type", "multipolygon"}, {"name", "x"}});
       },
       {0, 0, 0, 0, 0},
       {}},
      {"an outer way that is itself an area is not repeated; one tagged only name stays a line",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 50, {1, 2, 3, 4, 1}, {{"building", "yes"}});
         way(b, 51, {11, 12, 13, 14, 11}, {{"name", "x"}});
         relation(b, 500, {{W, 50, "outer"}, {W, 51, "outer"}}, {{"type", "multipolygon"}});
       },
       {0, 1, 0, 1, 0},
       // Untagged relation: the first outer way's tags, then type.
       {{3, 0, "osm_id", std::string("500")}, {3, 0, "building", std::string("yes")},
        {3, 0, "type", std::string("multipolygon")}, {1, 0, "osm_id", std::string("51")}}},
      {"other_tags escapes quotes and backslashes, keeps name:en, drops ignored keys",
       [](osm::Builder& b) {
         b.node(60, Coord::xy(1, 2), Coord::xy(1, 2),
                Tags{{"name:en", "a \"b\" c\\d"}, {"openGeoDB:type", "x"}, {"source", "s"}, {"fixme", "f"},
                     {"openGeoDB", "bare"}, {"area", "yes"}});
       },
       {1, 0, 0, 0, 0},
       {{0, 0, "other_tags", std::string(R"("name:en"=>"a \"b\" c\\d","openGeoDB"=>"bare","area"=>"yes")")}}},
      {"nodes: insignificant keys make no point; note alone is a point without other_tags",
       [](osm::Builder& b) {
         b.node(70, Coord::xy(0, 0), Coord::xy(0, 0), Tags{{"created_by", "x"}, {"source", "y"}});
         b.node(71, Coord::xy(1, 0), Coord::xy(1, 0), Tags{{"note", "x"}});
         b.node(72, Coord::xy(2, 0), Coord::xy(2, 0), {});
         way(b, 73, {70, 71, 72}, {{"highway", "path"}});
       },
       {1, 1, 0, 0, 0},
       {{0, 0, "osm_id", std::string("71")}, {0, 0, "other_tags", std::monostate{}},
        {1, 0, "z_order", int64_t{0}}}},
      {"a relation without type: one point from its one known node member",
       [](osm::Builder& b) {
         b.node(80, Coord::xy(3, 4), Coord::xy(3, 4), {});
         relation(b, 800, {{N, 80, ""}, {N, 81, ""}}, {{"name", "r"}});
         relation(b, 801, {{N, 81, ""}}, {{"name", "none known"}});
       },
       {0, 0, 0, 0, 1},
       {{4, 0, "osm_id", std::string("800")}, {4, 0, "type", std::monostate{}}, {4, 0, "name", std::string("r")}}},
      {"route relations give multilinestrings of their known ways in member order",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 90, {1, 2}, {});
         way(b, 91, {3, 4}, {});
         relation(b, 900, {{W, 91, "forward"}, {W, 92, ""}, {W, 90, ""}, {N, 1, "stop"}},
                  {{"type", "route"}, {"route", "bus"}, {"area", "x"}});
       },
       {0, 0, 1, 0, 0},
       {{2, 0, "type", std::string("route")}, {2, 0, "other_tags", std::string(R"("route"=>"bus")")}}},
      {"ways an extract cut short: fewer than two coordinates make no line; a cut area keeps what it has",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 100, {1, 77}, {{"highway", "road"}});
         way(b, 101, {77, 78}, {{"highway", "road"}});
         way(b, 102, {1}, {{"highway", "road"}});
         way(b, 103, {1, 77, 78, 1}, {{"building", "yes"}});   // the first node twice
         way(b, 104, {77, 1, 78, 77}, {{"building", "yes"}});  // one node, closed on itself
         way(b, 105, {77, 78, 79, 77}, {{"building", "yes"}});
       },
       {0, 0, 0, 2, 0},
       {{3, 0, "osm_way_id", std::string("103")}, {3, 1, "osm_way_id", std::string("104")}}},
      {"members an extract cut off count as missing in every relation kind",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 110, {1, 2, 3, 4, 1}, {{"building", "yes"}});
         way(b, 111, {1, 77}, {});
         way(b, 112, {77, 78}, {});
         relation(b, 1100, {{W, 110, ""}, {W, 111, ""}, {W, 112, ""}, {W, 999, ""}}, {{"type", "route"}});
         relation(b, 1101, {{W, 111, ""}, {W, 112, ""}}, {{"type", "route"}});
         // The inner way is cut to one node: no polygon, and 110 is not consumed.
         relation(b, 1102, {{W, 110, "outer"}, {W, 111, "inner"}}, {{"type", "multipolygon"}, {"name", "m"}});
         relation(b, 1103, {{W, 111, ""}, {N, 77, ""}, {osm::MemberKind::Relation, 1100, ""}}, {{"name", "gone"}});
         relation(b, 1104, {{W, 111, ""}, {N, 1, ""}, {N, 78, ""}}, {{"name", "one point"}});
       },
       {0, 0, 1, 1, 1},
       {{2, 0, "osm_id", std::string("1100")}, {3, 0, "osm_way_id", std::string("110")},
        {4, 0, "osm_id", std::string("1104")}}},
      {"relations of relations and relation cycles add nothing of their own and end",
       [](osm::Builder& b) {
         square_nodes(b);
         way(b, 120, {1, 2}, {{"highway", "road"}});
         relation(b, 1200, {{osm::MemberKind::Relation, 1201, ""}, {N, 1, ""}}, {{"name", "a"}});
         relation(b, 1201, {{osm::MemberKind::Relation, 1200, ""}, {osm::MemberKind::Relation, 1201, ""}, {W, 120, ""}},
                  {{"name", "b"}});
         relation(b, 1202, {{osm::MemberKind::Relation, 1200, ""}, {osm::MemberKind::Relation, 1201, ""}},
                  {{"type", "route_master"}});
         relation(b, 1203, {{osm::MemberKind::Relation, 1203, "outer"}}, {{"type", "multipolygon"}});
         relation(b, 1204, {{osm::MemberKind::Relation, 1204, ""}}, {{"type", "route"}});
       },
       {0, 1, 0, 0, 2},
       {{4, 0, "osm_id", std::string("1200")}, {4, 1, "osm_id", std::string("1201")}}},
  };
  return all;
}

class BuilderCases : public testing::TestWithParam<size_t> {};

TEST_P(BuilderCases, LayersAndValues) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  osm::Builder b;
  c.feed(b);
  const std::vector<Layer> layers = std::move(b).finish();
  ASSERT_EQ(layers.size(), 5u);
  for (size_t l = 0; l < 5; ++l) EXPECT_EQ(layers[l].features.size(), c.counts[l]) << layers[l].name;
  for (const Check& k : c.checks) {
    const Layer& layer = layers[k.layer];
    ASSERT_LT(k.feature, layer.features.size()) << layer.name;
    const auto pos = layer.schema.field_index(k.field);
    ASSERT_TRUE(pos) << k.field;
    const Expected got = as_expected(layer.features[k.feature].get(*pos));
    EXPECT_EQ(got, k.value) << layer.name << "[" << k.feature << "]." << k.field << " = " << show(got)
                            << ", expected " << show(k.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BuilderCases, testing::Range<size_t>(0, cases().size()));

TEST(OsmBuilder, EmptyInputGivesFiveEmptyLayersWithTheirSchemas) {
  const auto layers = osm::Builder().finish();
  const std::vector<std::string> names = {"points", "lines", "multilinestrings", "multipolygons", "other_relations"};
  const std::vector<size_t> fields = {10, 10, 4, 25, 4};
  const std::vector<GeometryType> types = {GeometryType::Point, GeometryType::LineString,
                                           GeometryType::MultiLineString, GeometryType::MultiPolygon,
                                           GeometryType::GeometryCollection};
  ASSERT_EQ(layers.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(layers[i].name, names[i]);
    EXPECT_EQ(layers[i].schema.size(), fields[i]);
    EXPECT_EQ(layers[i].geometry_type, types[i]);
    ASSERT_TRUE(layers[i].crs);
    EXPECT_EQ(layers[i].crs->epsg, 4326u);
    EXPECT_FALSE(layers[i].crs->wkt);
    EXPECT_TRUE(layers[i].features.empty());
    EXPECT_EQ(layers[i].schema.field(0).name, "osm_id");
    EXPECT_EQ(layers[i].schema.field(fields[i] - 1).name, "other_tags");
  }
  EXPECT_EQ(layers[3].schema.field(1).name, "osm_way_id");
  EXPECT_EQ(layers[1].schema.field(8).name, "z_order");
  EXPECT_EQ(layers[1].schema.field(8).field_type, kxvector::FieldType::Integer);
}

TEST(OsmBuilder, GeometriesOfLinesAreasAndRelations) {
  osm::Builder b;
  square_nodes(b);
  way(b, 1, {1, 2, 77, 3}, {{"highway", "road"}});  // unknown node 77 skipped
  way(b, 2, {11, 12, 13, 14, 11}, {{"landuse", "grass"}});
  way(b, 3, {1, 2, 3, 4, 1}, {{"building", "yes"}});
  way(b, 4, {2, 3}, {});
  way(b, 5, {1, 77}, {{"highway", "road"}});  // one coordinate: no line
  relation(b, 10, {{W, 2, "outer"}, {W, 3, "inner"}}, {{"type", "boundary"}, {"name", "b"}});
  relation(b, 11, {{W, 2, ""}, {W, 4, ""}, {N, 5, ""}, {osm::MemberKind::Relation, 10, ""}}, {{"name", "c"}});
  const auto layers = std::move(b).finish();
  ASSERT_EQ(layers[1].features.size(), 1u);
  const auto& line = layers[1].features[0];
  EXPECT_EQ(line.fid, 1u);
  EXPECT_EQ(*line.geometry, Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)}));

  // Relation 10 first (pass 2), then area way 3; way 2 was consumed as an outer ring.
  ASSERT_EQ(layers[3].features.size(), 2u);
  EXPECT_EQ(layers[3].features[0].fid, 10u);
  const auto& mp = layers[3].features[0].geometry->as<kxvector::MultiPolygon>();
  ASSERT_EQ(mp.polygons.size(), 2u);  // two disjoint squares, neither a hole of the other
  EXPECT_EQ(layers[3].features[1].fid, 3u);
  EXPECT_EQ(*layers[3].features[1].geometry,
            Geometry(kxvector::MultiPolygon{{kxvector::Polygon{
                {Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1), Coord::xy(0, 1)}, {}}}}));

  ASSERT_EQ(layers[4].features.size(), 1u);
  const auto& gc = layers[4].features[0].geometry->as<kxvector::GeometryCollection>().geometries;
  ASSERT_EQ(gc.size(), 3u);
  EXPECT_EQ(gc[0], Geometry::polygon({Coord::xy(10, 10), Coord::xy(12, 10), Coord::xy(12, 12), Coord::xy(10, 12)}));
  EXPECT_EQ(gc[1], Geometry::line_string({Coord::xy(1, 0), Coord::xy(1, 1)}));
  EXPECT_EQ(gc[2], Geometry::point(0.5, 0.5));
}

TEST(OsmBuilder, LaterObjectsWithTheSameIdReplaceEarlierOnes) {
  osm::Builder b;
  b.node(1, Coord::xy(0, 0), Coord::xy(0, 0), {});
  b.node(2, Coord::xy(1, 0), Coord::xy(1, 0), {});
  b.node(1, Coord::xy(5, 5), Coord::xy(5, 5), {});  // moves node 1
  way(b, 7, {1, 2}, {{"highway", "a"}});
  way(b, 6, {2, 1}, {{"highway", "b"}});
  way(b, 7, {2, 1}, {{"highway", "c"}});  // replaces way 7; its id is listed twice
  const auto layers = std::move(b).finish();
  ASSERT_EQ(layers[1].features.size(), 3u);
  const auto hw = *layers[1].schema.field_index("highway");
  EXPECT_EQ(std::get<std::string>(layers[1].features[0].get(hw)), "c");
  EXPECT_EQ(std::get<std::string>(layers[1].features[1].get(hw)), "b");
  EXPECT_EQ(std::get<std::string>(layers[1].features[2].get(hw)), "c");
  EXPECT_EQ(*layers[1].features[0].geometry, Geometry::line_string({Coord::xy(1, 0), Coord::xy(5, 5)}));
}

TEST(OsmBuilder, NegativeIdsAreDecimalTextAndTwosComplementFids) {
  osm::Builder b;
  b.node(-5, Coord::xy(1, 1), Coord::xy(1, 1), Tags{{"amenity", "x"}});
  const auto layers = std::move(b).finish();
  EXPECT_EQ(std::get<std::string>(layers[0].features[0].get(0)), "-5");
  EXPECT_EQ(layers[0].features[0].fid, static_cast<uint64_t>(int64_t{-5}));
}

TEST(OsmSegments, JoinsReversedSegmentsAndDropsUnclosable) {
  auto c = [](double x, double y) { return Coord::xy(x, y); };
  // Three pieces of one ring, the middle one reversed, and a dangling piece.
  auto rings = osm::join_segments({{c(0, 0), c(1, 0)}, {c(1, 1), c(1, 0)}, {c(5, 5), c(6, 6)}, {c(1, 1), c(0, 1), c(0, 0)}});
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0], (std::vector<Coord>{c(1, 1), c(0, 1), c(0, 0), c(1, 0), c(1, 1)}));
  // The last pending segment starts the chain.
  EXPECT_TRUE(osm::join_segments({{c(0, 0), c(1, 0)}}).empty());
  // -0.0 and 0.0 differ in their bits: the ring does not close.
  EXPECT_TRUE(osm::join_segments({{c(0, 0), c(1, 0), c(1, 1)}, {c(1, 1), c(-0.0, 0)}}).empty());
}

TEST(OsmSegments, IndexedJoiningMatchesTheScan) {
  // Three rings cut into pieces of 1..4 edges, shuffled, every third piece
  // reversed, plus dangling pieces and empty ones: the end-point index must
  // pick exactly the segments the scan picks.
  std::mt19937 rng(7);
  std::vector<std::vector<Coord>> pieces;
  for (int r = 0; r < 3; ++r) {
    std::vector<Coord> ring;
    for (int k = 0; k < 40; ++k) ring.push_back(Coord::xy(r * 10 + std::cos(k * 0.157), std::sin(k * 0.157)));
    ring.push_back(ring.front());
    for (size_t at = 0; at + 1 < ring.size();) {
      const size_t len = 1 + rng() % 4;
      const size_t end = std::min(ring.size() - 1, at + len);
      pieces.emplace_back(ring.begin() + static_cast<long>(at), ring.begin() + static_cast<long>(end) + 1);
      at = end;
    }
  }
  pieces.push_back({Coord::xy(1, 0), Coord::xy(50, 50)});  // shares an end point, leads nowhere
  pieces.push_back({Coord::xy(60, 60), Coord::xy(61, 61)});
  pieces.push_back({});
  std::shuffle(pieces.begin(), pieces.end(), rng);
  for (size_t i = 0; i < pieces.size(); i += 3) std::reverse(pieces[i].begin(), pieces[i].end());
  const auto scanned = osm::join_segments(pieces, SIZE_MAX);
  const auto indexed = osm::join_segments(pieces, 0);
  EXPECT_EQ(indexed, scanned);
  size_t closed = 0;
  for (const auto& r : scanned) closed += r.size() > 3 && r.front() == r.back();
  EXPECT_GE(closed, 2u);
}

TEST(OsmRounding, SevenDecimalsWithSaturation) {
  EXPECT_EQ(osm::round7(51.507222000000006), 51.507222);
  EXPECT_EQ(osm::round7(1.23456789), 1.2345679);
  EXPECT_EQ(osm::round7(-1.23456789), -1.2345679);
  EXPECT_EQ(osm::round7(std::nan("")), 0.0);
  EXPECT_EQ(osm::round7(1e300), 9223372036854775807.0 / 1e7);
  EXPECT_EQ(osm::round7(-1e300), -9223372036854775808.0 / 1e7);
}

TEST(OsmSpec, LayerNumberPrefixes) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> rows = {
      {" 2 ", 2}, {"+3", 3}, {"-4;5", -4}, {"07x", 7}, {"abc", std::nullopt}, {"-", std::nullopt},
      {"+-1", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& [text, want] : rows) EXPECT_EQ(osm::layer_number(text), want) << "'" << text << "'";
}

}  // namespace

#include "core/tiles/vector/make_tiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/tiles/mbtiles.h"
#include "core/tiles/vector/metadata.h"

namespace gorvex::tiles::vector {
namespace {

using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

constexpr double kHalf = 20037508.342789244;

Layer points_layer(std::string name, std::vector<std::pair<double, double>> xy, std::optional<uint32_t> epsg = {}) {
  Layer l(std::move(name));
  if (epsg) l.set_crs_epsg(*epsg);
  l.add_field(FieldDef("n", FieldType::Integer));
  int64_t i = 0;
  for (auto [x, y] : xy) EXPECT_TRUE(l.add_feature(Geometry::point(x, y), {{"n", FieldValue::integer(i++)}}).ok());
  return l;
}

std::vector<TileId> keys_of(const VectorTiles& vt) {
  std::vector<TileId> k;
  for (const auto& t : vt.tiles) k.push_back({t.z, t.x, t.y});
  return k;
}

TEST(VectorPyramid, ZoomRangeAndErrors) {
  // The centre of a zoom-5 tile: away from every tile edge and buffer.
  const Layer l = points_layer("p", {{kHalf / 32, kHalf / 32}});
  auto vt = make_tiles(std::span(&l, 1), TileWriteOptions{});
  ASSERT_TRUE(vt.ok()) << vt.error();
  EXPECT_EQ(vt.value().minzoom, 0);
  EXPECT_EQ(vt.value().maxzoom, 5);
  EXPECT_EQ(vt.value().tiles.size(), 6u);  // one tile per zoom
  TileWriteOptions one;
  one.minzoom = one.maxzoom = 3;
  EXPECT_EQ(keys_of(make_tiles(std::span(&l, 1), one).value()), (std::vector<TileId>{{3, 4, 3}}));

  TileWriteOptions bad;
  bad.minzoom = 6;
  bad.maxzoom = 2;
  auto e = make_tiles(std::span(&l, 1), bad);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "the minimum zoom level 6 is above the maximum 2");
  EXPECT_EQ(e.error().kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(make_tiles(std::span<const Layer>(), TileWriteOptions{}).error().text(),
            "no geometries to write as vector tiles");
  Layer empty_geoms("e");
  ASSERT_TRUE(empty_geoms.add_feature(std::nullopt).ok());
  ASSERT_TRUE(empty_geoms.add_feature(Geometry(kxvector::MultiPoint{})).ok());
  EXPECT_EQ(make_tiles(std::span(&empty_geoms, 1), TileWriteOptions{}).error().text(),
            "no geometries to write as vector tiles");
}

TEST(VectorPyramid, ReprojectsGeographicLayersAndKeepsUndeclaredOnes) {
  TileWriteOptions o;
  o.minzoom = o.maxzoom = 1;
  // lon 90, lat 0 is x = H / 2: the east half of the world.
  const Layer geo = points_layer("g", {{90, 10}}, 4326);
  const Layer raw = points_layer("r", {{kHalf / 2, 2e6}});
  EXPECT_EQ(keys_of(make_tiles(std::span(&geo, 1), o).value()), (std::vector<TileId>{{1, 1, 0}}));
  EXPECT_EQ(keys_of(make_tiles(std::span(&raw, 1), o).value()), (std::vector<TileId>{{1, 1, 0}}));
  auto b = make_tiles(std::span(&geo, 1), o).value().bounds;
  EXPECT_NEAR(b[0], 90, 1e-9);
  EXPECT_NEAR(b[1], 10, 1e-9);
}

TEST(VectorPyramid, GeographicLinesLeavingTheSquareAreCutNotClamped) {
  // A polygon to the pole, a line over 89N and two points past the square's
  // edge, in that order: polygons are clamped to the square, the line is cut
  // where it leaves the buffered tile (GDAL's MVT writer gives
  // [1365,460]->[1611,-80] and [2485,-80]->[2731,460] for it), and the
  // points are where they are: inside the tile's buffer (85.2N, at y -20 as
  // GDAL puts it) or dropped beyond it (88N), never clamped onto the edge.
  using kxvector::Coord;
  Layer l("mixed");
  l.set_crs_epsg(4326);
  l.add_field(FieldDef("n", FieldType::Integer));
  const std::vector<Geometry> geoms = {
      Geometry::polygon({Coord::xy(-10, -90), Coord::xy(10, -90), Coord::xy(10, -70), Coord::xy(-10, -70),
                         Coord::xy(-10, -90)}),
      Geometry::line_string({Coord::xy(-60, 80), Coord::xy(0, 89), Coord::xy(60, 80)}),
      Geometry::point(20, 85.2), Geometry::point(20, 88)};
  for (size_t i = 0; i < geoms.size(); ++i)
    ASSERT_TRUE(l.add_feature(geoms[i], {{"n", FieldValue::integer(int64_t(i))}}).ok());
  TileWriteOptions o;
  o.minzoom = o.maxzoom = 0;
  auto vt = make_tiles(std::span(&l, 1), o);
  ASSERT_TRUE(vt.ok()) << vt.error();
  ASSERT_EQ(vt.value().tiles.size(), 1u);
  // The bounds stay within the square although the line leaves it.
  EXPECT_NEAR(vt.value().bounds[1], -85.0511287798066, 1e-9);
  EXPECT_NEAR(vt.value().bounds[3], 85.0511287798066, 1e-9);
  auto d = mvt::decode(vt.value().tiles[0].bytes).value();
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].features.size(), 3u);
  // Input order kept: polygon, line, point.
  const std::vector<uint32_t> types = {d[0].features[0].type, d[0].features[1].type, d[0].features[2].type};
  EXPECT_EQ(types, (std::vector<uint32_t>{3, 2, 1}));
  auto polys = mvt::decode_geometry(3, d[0].features[0].geometry);
  ASSERT_TRUE(polys);
  for (const auto& ring : std::get<mvt::TilePolygons>(*polys).polygons.at(0))
    for (const auto& p : ring) EXPECT_LE(p.y, 4096);  // clamped to the square's bottom, not the buffer
  auto g = mvt::decode_geometry(2, d[0].features[1].geometry);
  ASSERT_TRUE(g);
  const auto& lines = std::get<mvt::TileLines>(*g).lines;
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<mvt::Path> want = {{{1365, 460}, {1611, -80}}, {{2485, -80}, {2731, 460}}};
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(lines[i].size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_NEAR(lines[i][k].x, want[i][k].x, 1) << i << " " << k;
      EXPECT_NEAR(lines[i][k].y, want[i][k].y, 1) << i << " " << k;
    }
  }
  auto pt = mvt::decode_geometry(1, d[0].features[2].geometry);
  ASSERT_TRUE(pt);
  EXPECT_EQ(std::get<mvt::TilePoints>(*pt).points.at(0).y, -20);
}

TEST(VectorPyramid, TileRangesFollowBuffer) {
  TileWriteOptions o;
  o.minzoom = o.maxzoom = 1;
  o.buffer = 0;
  // Exactly on the meridian: column 1 only; on the equator: row 1 only.
  const Layer edge = points_layer("e", {{0, -1000}, {1000, 0}});
  EXPECT_EQ(keys_of(make_tiles(std::span(&edge, 1), o).value()), (std::vector<TileId>{{1, 1, 1}}));
  o.buffer = 80;
  const Layer near = points_layer("n", {{-1000, -1000}});
  // Within the buffer of the other three quadrants.
  EXPECT_EQ(keys_of(make_tiles(std::span(&near, 1), o).value()),
            (std::vector<TileId>{{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}}));
}

TEST(VectorPyramid, SameNamedLayersShareTileLayers) {
  TileWriteOptions o;
  o.minzoom = o.maxzoom = 0;
  const std::vector<Layer> layers = {points_layer("same", {{0, 0}}), points_layer("same", {{5e6, 5e6}})};
  auto vt = make_tiles(layers, o).value();
  ASSERT_EQ(vt.tiles.size(), 1u);
  auto d = mvt::decode(vt.tiles[0].bytes).value();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].features.size(), 2u);
  EXPECT_EQ(vt.json["vector_layers"].size(), 2u);
  EXPECT_EQ(vt.json["tilestats"]["layerCount"], 2);
}

TEST(VectorPyramid, TagValues) {
  using mvt::MvtValue;
  struct Case {
    FieldValue in;
    std::optional<MvtValue> want;
  };
  const std::vector<Case> cases = {
      {FieldValue::integer(5), MvtValue(std::in_place_index<mvt::kUInt>, uint64_t(5))},
      {FieldValue::integer(-5), mvt::sint_value(-5)},
      {FieldValue::real(3.0), MvtValue(std::in_place_index<mvt::kUInt>, uint64_t(3))},
      {FieldValue::real(-2.0), mvt::sint_value(-2)},
      {FieldValue::real(-0.0), MvtValue(std::in_place_index<mvt::kUInt>, uint64_t(0))},
      {FieldValue::real(0.5), MvtValue(std::in_place_index<mvt::kFloat>, 0.5f)},
      {FieldValue::real(0.1), MvtValue(std::in_place_index<mvt::kDouble>, 0.1)},
      {FieldValue::real(INFINITY), MvtValue(std::in_place_index<mvt::kFloat>, INFINITY)},
      {FieldValue::boolean(true), MvtValue(std::in_place_index<mvt::kBool>, true)},
      {FieldValue::blob({0x0A, 0xFF}), MvtValue(std::in_place_index<mvt::kString>, "0AFF")},
      {FieldValue::date("2024-01-02"), MvtValue(std::in_place_index<mvt::kString>, "2024-01-02")},
      {FieldValue(), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(tag_value(cases[i].in), cases[i].want) << i;
}

TEST(VectorPyramid, LayerDocumentAndStatistics) {
  TileWriteOptions o;
  o.minzoom = 0;
  o.maxzoom = 1;
  Layer l("roads");
  l.add_field(FieldDef("i", FieldType::Integer));
  l.add_field(FieldDef("f", FieldType::Float));
  l.add_field(FieldDef("s", FieldType::Text));
  l.add_field(FieldDef("none", FieldType::Text));
  l.add_field(FieldDef("never", FieldType::Boolean));
  kxvector::Feature f1;
  f1.geometry = Geometry::line_string({kxvector::Coord::xy(0, 0), kxvector::Coord::xy(1e6, 1e6)});
  f1.attributes = {FieldValue::integer(2), FieldValue::real(2.0), FieldValue::text("x"), FieldValue()};
  kxvector::Feature f2 = f1;
  f2.attributes = {FieldValue::integer(-7), FieldValue::real(0.25), FieldValue::text("x"), FieldValue()};
  l.push(f1);
  l.push(f2);
  Layer empty("nothing");
  ASSERT_TRUE(empty.add_feature(Geometry(kxvector::LineString{})).ok());
  const std::vector<Layer> layers = {l, empty};
  auto vt = make_tiles(layers, o).value();
  const Json expected = Json::parse(R"({
    "vector_layers": [
      {"id": "roads", "description": "", "minzoom": 0, "maxzoom": 1,
       "fields": {"i": "Number", "f": "Number", "s": "String", "none": "String", "never": "Boolean"}},
      {"id": "nothing", "description": "", "minzoom": 0, "maxzoom": 1, "fields": {}}],
    "tilestats": {"layerCount": 2, "layers": [
      {"layer": "roads", "count": 2, "geometry": "LineString", "attributeCount": 4, "attributes": [
        {"attribute": "i", "count": 2, "type": "number", "values": [2, -7], "min": -7, "max": 2},
        {"attribute": "f", "count": 2, "type": "number", "values": [2, 0.25], "min": 0.25, "max": 2},
        {"attribute": "s", "count": 2, "type": "string", "values": ["x"]},
        {"attribute": "none", "count": 0, "type": "string", "values": []}]},
      {"layer": "nothing", "count": 0, "geometry": "Polygon", "attributeCount": 0, "attributes": []}]}})");
  EXPECT_EQ(vt.json, expected) << vt.json.dump(1);
  // Read back: "i" comes back Integer, "f" Float (a non-integral value).
  auto defs = layer_defs(vt.json);
  ASSERT_EQ(defs.size(), 2u);
  ASSERT_EQ(defs[0].fields.size(), 6u);
  EXPECT_EQ(defs[0].fields[0].name, "mvt_id");
  EXPECT_EQ(defs[0].fields[1].field_type, FieldType::Integer);
  EXPECT_EQ(defs[0].fields[2].field_type, FieldType::Float);
  EXPECT_EQ(defs[0].fields[3].field_type, FieldType::Text);
  EXPECT_EQ(defs[0].fields[5].field_type, FieldType::Boolean);
  EXPECT_EQ(defs[0].geometry_type, kxvector::GeometryType::MultiLineString);
  EXPECT_EQ(defs[1].geometry_type, kxvector::GeometryType::MultiPolygon);
}

TEST(VectorPyramid, BytesDoNotDependOnThreads) {
  Layer l("mix");
  l.add_field(FieldDef("k", FieldType::Integer));
  for (int i = 0; i < 3000; ++i) {
    const double x = std::fmod(i * 7919.0, 2e7) - 1e7, y = std::fmod(i * 104729.0, 2e7) - 1e7;
    if (i % 2)
      ASSERT_TRUE(l.add_feature(Geometry::point(x, y), {{"k", FieldValue::integer(i)}}).ok());
    else
      ASSERT_TRUE(l.add_feature(Geometry::polygon({kxvector::Coord::xy(x, y), kxvector::Coord::xy(x + 3e5, y),
                                                   kxvector::Coord::xy(x + 3e5, y + 2e5), kxvector::Coord::xy(x, y)}),
                                {{"k", FieldValue::integer(i)}})
                      .ok());
  }
  TileWriteOptions o;
  o.maxzoom = 6;
  kxbase::ThreadPool one(1), four(4);
  auto a = make_tiles(std::span(&l, 1), o, one).value();
  auto b = make_tiles(std::span(&l, 1), o, four).value();
  ASSERT_EQ(a.tiles.size(), b.tiles.size());
  for (size_t i = 0; i < a.tiles.size(); ++i) {
    EXPECT_EQ(keys_of(a)[i], keys_of(b)[i]);
    ASSERT_EQ(a.tiles[i].bytes, b.tiles[i].bytes) << i;
  }
  EXPECT_EQ(a.json, b.json);
}

TEST(Metadata, ItemsAndDefs) {
  TileWriteOptions o;
  const auto items = metadata_items({-180, -85.0511288, 180, 85.0511288}, 0, 5, o, "out");
  ASSERT_EQ(items.size(), 9u);
  EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"name", "out"}));
  EXPECT_EQ(items[5].second, "0.0000000,0.0000000,0");
  EXPECT_EQ(items[6].second, "-180.0000000,-85.0511288,180.0000000,85.0511288");
  EXPECT_EQ(items[7].second, "overlay");
  EXPECT_EQ(items[8].second, "pbf");
  o.name = "N";
  EXPECT_EQ(metadata_items({0, 0, 0, 0}, 2, 5, o, "out")[0].second, "N");

  // Without tilestats every Number is Float and no geometry type is known;
  // an entry without a string id is skipped; the first stats of a name win.
  const Json doc = Json::parse(R"({"vector_layers": [{"id": 3}, {"id": "a", "fields": {"n": "Number", "x": 5}}]})");
  auto defs = layer_defs(doc);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].fields[1].field_type, FieldType::Float);
  EXPECT_EQ(defs[0].fields[2].field_type, FieldType::Text);
  EXPECT_FALSE(defs[0].geometry_type);
  const Json twice = Json::parse(R"({"vector_layers": [{"id": "a", "fields": {"n": "Number"}}],
    "tilestats": {"layers": [{"layer": "a", "geometry": "Point",
       "attributes": [{"attribute": "n", "type": "number", "min": 1, "max": 2, "values": [1, 2]}]},
       {"layer": "a", "geometry": "Polygon"}]}})");
  defs = layer_defs(twice);
  EXPECT_EQ(defs[0].fields[1].field_type, FieldType::Integer);
  EXPECT_EQ(defs[0].geometry_type, kxvector::GeometryType::MultiPoint);
}

}  // namespace
}  // namespace gorvex::tiles::vector

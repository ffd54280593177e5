#include "core/tiles/vector/tile_encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/tiles/pmtiles_format.h"

namespace gorvex::tiles::vector {
namespace {

using kxvector::Coord;
using kxvector::Geometry;
using mvt::Path;
using mvt::TilePoint;

// A tile whose units are metres: west 0, north 4096, size 4096, extent 4096,
// widened by 64 units.
TilePlacement unit_tile(double buffer = 64, double tolerance = 0) {
  TilePlacement p;
  p.west = 0;
  p.north = 4096;
  p.size = 4096;
  p.extent = 4096;
  p.tolerance = tolerance;
  p.clip = {-buffer, -buffer, 4096 + buffer, 4096 + buffer};
  return p;
}

// Map coordinates for a tile position (x, y down).
Coord at(double tx, double ty) { return Coord::xy(tx, 4096 - ty); }

mvt::TileGeom decoded(const EncodedGeometry& g) {
  auto d = mvt::decode_geometry(g.type, g.commands);
  EXPECT_TRUE(d);
  return *d;
}

TEST(SplitRing, SelfCrossingRingsKeepEveryLoop) {
  struct Case {
    const char* what;
    Path ring;
    std::vector<Path> want;
  };
  const std::vector<Case> cases = {
      {"simple square unchanged", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}}},
      {"figure eight through a shared vertex gives both loops",
       {{0, 0}, {2, 2}, {6, 0}, {6, 4}, {2, 2}, {0, 4}},
       {{{0, 0}, {2, 2}, {0, 4}}, {{2, 2}, {6, 0}, {6, 4}}}},
      {"equal loops both stay",
       {{0, 0}, {1, 1}, {2, 0}, {2, 2}, {1, 1}, {0, 2}},
       {{{0, 0}, {1, 1}, {0, 2}}, {{1, 1}, {2, 0}, {2, 2}}}},
      {"bow tie gives its two triangles through the crossing point",
       {{0, 0}, {2, 2}, {2, 0}, {0, 2}},
       {{{0, 0}, {1, 1}, {0, 2}}, {{2, 2}, {2, 0}, {1, 1}}}},
      {"crossing point rounded to the nearest position",
       {{0, 0}, {3, 3}, {3, 0}, {0, 3}},
       {{{0, 0}, {2, 2}, {0, 3}}, {{3, 3}, {3, 0}, {2, 2}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ring(c.ring), c.want) << c.what;
}

TEST(EncodeForTile, BowTieKeepsBothHalves) {
  const TilePlacement t = unit_tile();
  const auto g = encode_for_tile(
      Geometry::polygon({at(100, 100), at(300, 300), at(300, 100), at(100, 300), at(100, 100)}, {}), t);
  ASSERT_TRUE(g);
  const auto polys = std::get<mvt::TilePolygons>(decoded(*g)).polygons;
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_DOUBLE_EQ(feature_weight(g->type, g->commands), 20000.0);  // two triangles of 10000
}

TEST(EncodeForTile, Points) {
  const TilePlacement t = unit_tile();
  auto on_border = encode_for_tile(Geometry::point(4096 + 64, 4096 + 64), t);
  ASSERT_TRUE(on_border);
  EXPECT_EQ(on_border->type, 1u);
  EXPECT_EQ(std::get<mvt::TilePoints>(decoded(*on_border)).points, (Path{{4160, -64}}));
  EXPECT_FALSE(encode_for_tile(Geometry::point(NAN, 10), t));
  EXPECT_FALSE(encode_for_tile(Geometry::point(5000, 10), t));
  // Repeated tile positions are encoded once, at their first occurrence.
  Geometry mp = kxvector::MultiPoint{{at(10, 10), at(20.2, 20), at(10.4, 9.6), at(9000, 0), at(20, 20)}};
  auto m = encode_for_tile(mp, t);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<mvt::TilePoints>(decoded(*m)).points, (Path{{10, 10}, {20, 20}}));
}

TEST(EncodeForTile, Lines) {
  const TilePlacement t = unit_tile();
  EXPECT_FALSE(encode_for_tile(Geometry::line_string({at(1, 1), at(1.2, 1.3)}), t));  // one position
  // Leaves the widened tile and comes back: two paths of one feature.
  auto g = encode_for_tile(Geometry::line_string({at(100, 100), at(100, 9000), at(200, 9000), at(200, 100)}), t);
  ASSERT_TRUE(g);
  const auto lines = std::get<mvt::TileLines>(decoded(*g)).lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (Path{{100, 100}, {100, 4160}}));
  EXPECT_EQ(lines[1], (Path{{200, 4160}, {200, 100}}));
}

TEST(EncodeForTile, PolygonsAreOrientedAndRepaired) {
  const TilePlacement t = unit_tile();
  // Counter-clockwise on screen (negative shoelace sum with y down) exterior
  // and a clockwise hole: both reversed.
  Geometry poly = Geometry::polygon({at(0, 0), at(0, 100), at(100, 100), at(100, 0), at(0, 0)},
                                    {{at(10, 10), at(50, 10), at(50, 50), at(10, 50), at(10, 10)}});
  auto g = encode_for_tile(poly, t);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, 3u);
  const auto polys = std::get<mvt::TilePolygons>(decoded(*g)).polygons;
  ASSERT_EQ(polys.size(), 1u);
  ASSERT_EQ(polys[0].size(), 2u);
  auto sum = [](const Path& r) {
    double s = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i) s += double(r[i].x) * r[i + 1].y - double(r[i + 1].x) * r[i].y;
    return s;
  };
  EXPECT_GT(sum(polys[0][0]), 0);
  EXPECT_LT(sum(polys[0][1]), 0);
  // A collapsed exterior takes its large hole with it.
  Geometry flat = Geometry::polygon({at(0, 0), at(1000, 0), at(2000, 0), at(0, 0)},
                                    {{at(10, 10), at(500, 10), at(500, 500), at(10, 500)}});
  EXPECT_FALSE(encode_for_tile(flat, t));
  // A polygon larger than the tile is cut to the widened square.
  auto big = encode_for_tile(Geometry::polygon({at(-1e5, -1e5), at(1e5, -1e5), at(1e5, 1e5), at(-1e5, 1e5)}), t);
  ASSERT_TRUE(big);
  const auto cut = std::get<mvt::TilePolygons>(decoded(*big)).polygons;
  for (const auto& p : cut[0][0]) {
    EXPECT_GE(p.x, -64);
    EXPECT_LE(p.x, 4160);
    EXPECT_GE(p.y, -64);
    EXPECT_LE(p.y, 4160);
  }
}

TEST(FeatureWeight, AreaLengthZero) {
  const TilePlacement t = unit_tile();
  auto poly = encode_for_tile(Geometry::polygon({at(0, 0), at(10, 0), at(10, 10), at(0, 10)},
                                                {{at(2, 2), at(4, 2), at(4, 4), at(2, 4)}}),
                              t);
  EXPECT_DOUBLE_EQ(feature_weight(poly->type, poly->commands), 96.0);
  auto line = encode_for_tile(Geometry::line_string({at(0, 0), at(3, 4), at(3, 10)}), t);
  EXPECT_DOUBLE_EQ(feature_weight(line->type, line->commands), 11.0);
  auto pt = encode_for_tile(Geometry::point(5, 5), t);
  EXPECT_EQ(feature_weight(pt->type, pt->commands), 0.0);
  EXPECT_EQ(feature_weight(3, std::vector<uint32_t>{12}), 0.0);
}

mvt::MvtFeature square_feature(int32_t x, int32_t y, int32_t side, double weight = -1) {
  mvt::MvtFeature f;
  f.type = 3;
  TilePoint cursor{0, 0};
  const Path ring = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
  mvt::encode_path(f.geometry, ring, true, cursor);
  f.weight = weight < 0 ? double(side) * side : weight;
  return f;
}

std::vector<mvt::MvtLayer> decode_ok(const std::vector<uint8_t>& b) {
  auto d = mvt::decode(b);
  EXPECT_TRUE(d.ok());
  return d.ok() ? d.value() : std::vector<mvt::MvtLayer>{};
}

TEST(EncodeLimited, FeatureBudget) {
  TileWriteOptions o;
  o.max_features = 3;
  // Exactly max_features: limited, so features come out heaviest first.
  std::vector<mvt::MvtLayer> layers = {{"a", {square_feature(0, 0, 2), square_feature(0, 0, 9), square_feature(0, 0, 5)}, 4096}};
  auto out = decode_ok(encode_limited(layers, o));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].features.size(), 3u);
  EXPECT_EQ(out[0].extent, 4096u);
  EXPECT_EQ(feature_weight(3, out[0].features[0].geometry), 81.0);
  EXPECT_EQ(feature_weight(3, out[0].features[2].geometry), 4.0);
  // max_features 1 over two layers: the second layer is left without features.
  o.max_features = 1;
  std::vector<mvt::MvtLayer> two = {{"a", {square_feature(0, 0, 2), square_feature(0, 0, 9)}, 4096},
                                    {"b", {square_feature(0, 0, 3)}, 4096}};
  out = decode_ok(encode_limited(two, o));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "a");
  ASSERT_EQ(out[0].features.size(), 1u);
  EXPECT_EQ(feature_weight(3, out[0].features[0].geometry), 4.0);
}

// Features whose bytes do not compress: random positions.
std::vector<mvt::MvtLayer> noisy_layer(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> pos(0, 4000), side(1, 90);
  std::vector<mvt::MvtLayer> layers = {{"n", {}, 4096}};
  for (size_t i = 0; i < n; ++i) layers[0].features.push_back(square_feature(pos(rng), pos(rng), side(rng)));
  return layers;
}

uint64_t gz(const std::vector<uint8_t>& b) { return pmtiles::compress(b, pmtiles::kGzip).value().size(); }

TEST(EncodeLimited, ExtentReductionThenGreedy) {
  const auto layers = noisy_layer(2000, 7);
  const uint64_t at4096 = gz(mvt::encode(layers));
  const uint64_t at2048 = gz(mvt::encode(reduce(layers, 2048, 4096)));
  const uint64_t at1024 = gz(mvt::encode(reduce(layers, 1024, 4096)));
  ASSERT_GT(at4096, at2048);
  ASSERT_GT(at2048, at1024);
  TileWriteOptions o;
  o.max_size = at1024;
  auto out = decode_ok(encode_limited(layers, o));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].extent, 1024u);
  EXPECT_EQ(out[0].features.size(), reduce(layers, 1024, 4096)[0].features.size());

  // Too large even at extent 128: the largest polygons are kept, points last.
  std::vector<mvt::MvtLayer> mixed = noisy_layer(3000, 9);
  for (int i = 0; i < 500; ++i) {
    mvt::MvtFeature p;
    p.type = 1;
    const TilePoint q{i * 7 % 4096, i * 13 % 4096};
    p.geometry = mvt::encode_points(std::span(&q, 1));
    mixed[0].features.push_back(p);
  }
  o.max_size = 2000;
  auto small = decode_ok(encode_limited(mixed, o));
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0].extent, 128u);
  ASSERT_FALSE(small[0].features.empty());
  EXPECT_LT(small[0].features.size(), mixed[0].features.size());
  for (const auto& f : small[0].features) EXPECT_EQ(f.type, 3u);  // no point made it in
}

TEST(Reduce, ScalesAndDropsCollapsed) {
  std::vector<mvt::MvtLayer> layers = {{"r", {square_feature(100, 100, 40), square_feature(10, 10, 1)}, 4096}};
  mvt::MvtFeature line;
  line.type = 2;
  TilePoint cursor{0, 0};
  mvt::encode_path(line.geometry, Path{{0, 0}, {4, 0}}, false, cursor);
  layers[0].features.push_back(line);
  layers[0].features[0].tags = std::make_shared<const mvt::Tags>(mvt::Tags{{"k", mvt::int_value(3)}});
  const auto out = reduce(layers, 256, 4096);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].extent, 256u);
  ASSERT_EQ(out[0].features.size(), 1u);  // the small square and the short line vanish
  EXPECT_EQ(out[0].features[0].tags, layers[0].features[0].tags);
  const auto g = mvt::decode_geometry(3, out[0].features[0].geometry);
  EXPECT_EQ(std::get<mvt::TilePolygons>(*g).polygons[0][0], (Path{{6, 6}, {8, 6}, {8, 8}, {6, 8}, {6, 6}}));
  EXPECT_EQ(layers[0].features.size(), 3u);  // input untouched
}

}  // namespace
}  // namespace gorvex::tiles::vector

#include "core/tiles/vector/mvt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gorvex::tiles::mvt {
namespace {

using Bytes = std::vector<uint8_t>;

std::shared_ptr<const Tags> tags(Tags t) { return std::make_shared<const Tags>(std::move(t)); }

MvtFeature point_feature(int32_t x, int32_t y, std::shared_ptr<const Tags> t = nullptr) {
  MvtFeature f;
  f.type = 1;
  const TilePoint p{x, y};
  f.geometry = encode_points(std::span(&p, 1));
  f.tags = std::move(t);
  return f;
}

std::string error_of(const Bytes& b) {
  auto r = decode(b);
  return r.ok() ? std::string("ok") : r.error().text();
}

TEST(MvtEncode, LayerBytesAndFieldPresence) {
  // Layers without features vanish; an empty list of layers is no bytes.
  EXPECT_TRUE(encode(std::vector<MvtLayer>{{"empty", {}, 4096}}).empty());
  auto decoded = decode(Bytes{});
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(decoded.value().empty());

  MvtLayer layer{"ab", {}, 4096};
  MvtFeature bare;
  bare.type = 2;  // no tags, no id, empty geometry
  layer.features.push_back(bare);
  const Bytes b = encode(std::span(&layer, 1));
  // Tile field 3, length, then version 2, then the name field.
  ASSERT_GE(b.size(), 8u);
  EXPECT_EQ(b[0], 0x1A);
  EXPECT_EQ((Bytes{b[2], b[3], b[4], b[5], b[6], b[7]}), (Bytes{0x78, 0x02, 0x0A, 0x02, 'a', 'b'}));
  // The feature: field 2 holding only type (0x18 0x02) and an empty geometry (0x22 0x00).
  EXPECT_EQ((Bytes{b[8], b[9], b[10], b[11], b[12], b[13]}), (Bytes{0x12, 0x04, 0x18, 0x02, 0x22, 0x00}));
  // Then the extent, 4096, as field 5.
  EXPECT_EQ((Bytes(b.end() - 3, b.end())), (Bytes{0x28, 0x80, 0x20}));
}

TEST(MvtEncode, KeyAndValueTablesDeduplicateByEncoding) {
  MvtLayer layer{"l", {}, 4096};
  layer.features.push_back(point_feature(1, 1, tags({{"a", int_value(1)}})));
  layer.features.push_back(point_feature(2, 2, tags({{"a", MvtValue(std::in_place_index<kUInt>, uint64_t(1))}})));
  layer.features.push_back(point_feature(3, 3, tags({{"a", int_value(1)}})));
  auto d = decode(encode(std::span(&layer, 1)));
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_EQ(d.value().size(), 1u);
  const auto& fs = d.value()[0].features;
  ASSERT_EQ(fs.size(), 3u);
  EXPECT_EQ((*fs[0].tags)[0].second.index(), kInt);
  EXPECT_EQ((*fs[1].tags)[0].second.index(), kUInt);
  // One key, two values: count the field-3 and field-4 entries of the layer.
  const Bytes b = encode(std::span(&layer, 1));
  Pb tile(b);
  ASSERT_TRUE(tile.varint().ok());
  auto lb = tile.bytes();
  ASSERT_TRUE(lb.ok());
  Pb pb(lb.value());
  int keys = 0, values = 0;
  while (!pb.done()) {
    const uint64_t key = pb.varint().value();
    if (key >> 3 == 3) ++keys;
    if (key >> 3 == 4) ++values;
    ASSERT_TRUE(pb.skip(key & 7).ok());
  }
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(values, 2);
}

TEST(MvtEncode, ValuesRoundTripInTheirOwnFields) {
  const std::vector<MvtValue> values = {
      MvtValue(std::in_place_index<kString>, "t\xC3\xA9xt"), MvtValue(std::in_place_index<kFloat>, 0.5f),
      MvtValue(std::in_place_index<kDouble>, 0.1),           int_value(-5),
      MvtValue(std::in_place_index<kUInt>, UINT64_MAX),       sint_value(INT64_MIN),
      MvtValue(std::in_place_index<kBool>, true),
  };
  MvtLayer layer{"v", {}, 512};
  for (size_t i = 0; i < values.size(); ++i)
    layer.features.push_back(point_feature(int32_t(i), -int32_t(i), tags({{"k" + std::to_string(i), values[i]}})));
  layer.features.back().id = 77;
  auto d = decode(encode(std::span(&layer, 1)));
  ASSERT_TRUE(d.ok()) << d.error();
  const auto& out = d.value()[0];
  EXPECT_EQ(out.name, "v");
  EXPECT_EQ(out.extent, 512u);
  ASSERT_EQ(out.features.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ((*out.features[i].tags)[0].second, values[i]) << i;
    EXPECT_EQ(out.features[i].geometry, layer.features[i].geometry);
    EXPECT_EQ(out.features[i].type, 1u);
  }
  EXPECT_EQ(out.features.back().id, std::optional<uint64_t>(77));
  EXPECT_FALSE(out.features[0].id);
}

TEST(MvtCommands, PointsAndPaths) {
  const std::vector<TilePoint> pts = {{5, 5}, {3, 7}};
  EXPECT_EQ(encode_points(pts), (std::vector<uint32_t>{17, 10, 10, 3, 4}));
  std::vector<uint32_t> cmds;
  TilePoint cursor{0, 0};
  const std::vector<TilePoint> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  encode_path(cmds, square, true, cursor);
  EXPECT_EQ(cmds, (std::vector<uint32_t>{9, 0, 0, 26, 20, 0, 0, 20, 19, 0, 15}));
  EXPECT_EQ(cursor, (TilePoint{0, 10}));
}

TEST(MvtDecode, WireErrors) {
  Bytes ten(9, 0xFF);
  ten.push_back(0x01);
  Pb ok(ten);
  auto v = ok.varint();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value() >> 63, 1u);
  ten.back() = 0x81;
  Pb bad(ten);
  EXPECT_EQ(bad.varint().error().text(), "MVT: varint too long");

  struct Case {
    Bytes bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{0x1A, 0x02, 0x78}, "MVT: truncated field"},           // layer longer than the tile
      {{0x1A, 0x01, 0x78}, "MVT: truncated varint"},          // version field without a value
      {{0x1B}, "MVT: unsupported wire type 3"},                // a group in the Tile message
      {{0x1A, 0x01, 0x0B}, "MVT: unsupported wire type 3"},    // ... and inside a layer
      {{0x0D, 0x01, 0x02}, "MVT: truncated field"},            // fixed32 cut short
      {{0x1A, 0x04, 0x12, 0x02, 0x22, 0x05}, "MVT: truncated field"},  // packed geometry overruns
      {{0x1A, 0x03, 0x22, 0x01, 0x0C}, "MVT: unsupported wire type 4"},  // inside a Value message
      {{0x0A, 0x00, 0x1A, 0x00}, "ok"},                        // unknown fields are skipped
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.want);
}

TEST(MvtDecode, LayerDefaultsAndLateTables) {
  // extent 0 reads as 1; no extent as 4096; keys and values after the
  // features still resolve; out-of-range and empty-value tags are dropped.
  Bytes layer;
  put_bytes(layer, 1, Bytes{'n'});
  Bytes feature = {0x12, 0x06, 0, 0, 0, 1, 1, 0, 0x18, 0x01};  // tags (0,0) (0,1) (1,0)
  put_bytes(layer, 2, feature);
  put_bytes(layer, 3, Bytes{'k'});
  Bytes value;
  put_bytes(value, 1, Bytes{'v'});
  put_bytes(layer, 4, value);
  put_bytes(layer, 4, Bytes{});  // an empty value entry
  Bytes with_zero = layer;
  with_zero.insert(with_zero.end(), {0x28, 0x00});
  Bytes tile;
  put_bytes(tile, 3, layer);
  put_bytes(tile, 3, with_zero);
  auto d = decode(tile);
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_EQ(d.value().size(), 2u);
  EXPECT_EQ(d.value()[0].extent, 4096u);
  EXPECT_EQ(d.value()[1].extent, 1u);
  const auto& f = d.value()[0].features.at(0);
  ASSERT_TRUE(f.tags);
  ASSERT_EQ(f.tags->size(), 1u);
  EXPECT_EQ((*f.tags)[0].first, "k");
  EXPECT_EQ(std::get<kString>((*f.tags)[0].second), "v");
}

TEST(MvtDecode, TagTextIsBounded) {
  // One 1 MiB value named by 300 features decodes to 300 MiB of copies.
  const std::string big(1 << 20, 'x');
  MvtLayer layer{"l", {}, 4096};
  auto shared = tags({{"k", MvtValue(std::in_place_index<kString>, big)}});
  for (int i = 0; i < 300; ++i) layer.features.push_back(point_feature(i, i, shared));
  const Bytes b = encode(std::span(&layer, 1));
  EXPECT_LT(b.size(), 2u << 20);
  auto d = decode(b);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind(), Error::Kind::InvalidData);
  EXPECT_TRUE(d.error().text().starts_with("MVT: ")) << d.error();
}

TEST(MvtGeometry, CommandEdgeCases) {
  auto pts = decode_geometry(1, std::vector<uint32_t>{9, 2, 2, 15});
  ASSERT_TRUE(pts);
  EXPECT_EQ(std::get<TilePoints>(*pts).points, (Path{{1, 1}, {1, 1}}));
  EXPECT_FALSE(decode_geometry(2, std::vector<uint32_t>{9, 2, 2}));  // a line of one vertex
  // LineTo before MoveTo moves the cursor only.
  auto line = decode_geometry(2, std::vector<uint32_t>{10, 4, 4, 9, 2, 2, 10, 2, 0});
  ASSERT_TRUE(line);
  EXPECT_EQ(std::get<TileLines>(*line).lines, (std::vector<Path>{{{3, 3}, {4, 3}}}));
  EXPECT_FALSE(decode_geometry(1, std::vector<uint32_t>{25, 1, 1, 2, 2}));  // 3 points, 4 parameters
  EXPECT_FALSE(decode_geometry(1, std::vector<uint32_t>{12, 0, 0}));        // command id 4
  EXPECT_FALSE(decode_geometry(4, std::vector<uint32_t>{9, 2, 2}));         // unknown type
  auto empty = decode_geometry(1, std::vector<uint32_t>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<TilePoints>(*empty).points.empty());
}

std::vector<uint32_t> rings(const std::vector<Path>& paths) {
  std::vector<uint32_t> cmds;
  TilePoint cursor{0, 0};
  for (const auto& p : paths) encode_path(cmds, p, true, cursor);
  return cmds;
}

Path square(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool positive) {
  // Positive shoelace sum in tile coordinates (y down): clockwise on screen.
  Path p = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  if (!positive) std::reverse(p.begin(), p.end());
  return p;
}

TEST(MvtGeometry, RingClassification) {
  struct Case {
    const char* what;
    std::vector<Path> paths;
    std::vector<size_t> rings_per_polygon;
  };
  const std::vector<Case> cases = {
      {"outer then inner of the other sign", {square(0, 0, 10, 10, true), square(2, 2, 8, 8, false)}, {2}},
      {"both signs reversed", {square(0, 0, 10, 10, false), square(2, 2, 8, 8, true)}, {2}},
      {"two disjoint squares", {square(0, 0, 4, 4, true), square(6, 6, 9, 9, true)}, {1, 1}},
      {"same-sign square nested", {square(0, 0, 10, 10, true), square(2, 2, 8, 8, true)}, {2}},
      {"same-sign square inside the hole",
       {square(0, 0, 10, 10, true), square(2, 2, 8, 8, false), square(3, 3, 5, 5, true)},
       {2, 1}},
      {"same-sign ring on the boundary only", {square(0, 0, 10, 10, true), square(0, 0, 10, 10, true)}, {1, 1}},
  };
  for (const auto& c : cases) {
    auto g = decode_geometry(3, rings(c.paths));
    ASSERT_TRUE(g) << c.what;
    const auto& polys = std::get<TilePolygons>(*g).polygons;
    std::vector<size_t> got;
    for (const auto& p : polys) got.push_back(p.size());
    EXPECT_EQ(got, c.rings_per_polygon) << c.what;
    for (const auto& p : polys)
      for (const auto& r : p) EXPECT_EQ(r.front(), r.back()) << c.what;
  }
}

}  // namespace
}  // namespace gorvex::tiles::mvt

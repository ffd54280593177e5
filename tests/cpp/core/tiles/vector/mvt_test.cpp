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
      {{0x0A, 0x00, 0x1A, 0x03, 0x0A, 0x01, 'n'}, "ok"},       // unknown fields are skipped
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.want);
}

TEST(MvtDecode, LayerDefaultsAndLateTables) {
  // extent 0 reads as 1; no extent as 4096; keys and values after the
  // features still resolve; a value entry of no known kind that no tag names
  // is passed over.
  Bytes layer;
  put_bytes(layer, 1, Bytes{'n'});
  Bytes feature = {0x12, 0x02, 0, 0, 0x18, 0x01};  // tags (0,0)
  put_bytes(layer, 2, feature);
  put_bytes(layer, 3, Bytes{'k'});
  Bytes value;
  put_bytes(value, 1, Bytes{'v'});
  put_bytes(layer, 4, value);
  put_bytes(layer, 4, Bytes{0x40, 0x0A});  // field 8: a kind a later version might add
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

// One layer holding `body` after its name (unless `named` is false), as a tile.
Bytes tile_of(const Bytes& body, bool named = true) {
  Bytes layer;
  if (named) put_bytes(layer, 1, Bytes{'l'});
  layer.insert(layer.end(), body.begin(), body.end());
  Bytes tile;
  put_bytes(tile, 3, layer);
  return tile;
}

// A layer body of one feature (type, geometry commands, raw tag indexes),
// one key "k" and one string value "v".
Bytes one_feature(uint32_t type, const std::vector<uint32_t>& commands, const Bytes& tag_indexes = {}) {
  Bytes feature;
  if (!tag_indexes.empty()) put_bytes(feature, 2, tag_indexes);
  feature.insert(feature.end(), {0x18, static_cast<uint8_t>(type)});
  Bytes packed;
  for (uint32_t c : commands) put_varint(packed, c);
  put_bytes(feature, 4, packed);
  Bytes body;
  put_bytes(body, 2, feature);
  put_bytes(body, 3, Bytes{'k'});
  Bytes value;
  put_bytes(value, 1, Bytes{'v'});
  put_bytes(body, 4, value);
  return body;
}

TEST(MvtDecode, BrokenEncodingIsRefusedWithWhatIsWrong) {
  struct Case {
    const char* what;
    Bytes tile;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"layer as a varint", {0x18, 0x01}, "MVT: tile: a layer is encoded as a varint field, not a length-delimited"},
      {"version as text", tile_of({0x7A, 0x01, '2'}),
       "MVT: layer 'l': the version is encoded as a length-delimited field, not a varint"},
      {"version 99", tile_of({0x78, 99}), "MVT: layer 'l': version 99 (versions 1 and 2 are read)"},
      {"extent as text", tile_of({0x2A, 0x01, '4'}), "MVT: layer 'l': the extent is encoded as a length-delimited"},
      {"no name", tile_of(one_feature(1, {9, 2, 2}), false), "MVT: layer 0 has no name"},
      {"key as a varint", tile_of({0x18, 0x01}), "MVT: layer 'l': a key is encoded as a varint field"},
      {"string value as a varint", tile_of({0x22, 0x02, 0x08, 0x05}),
       "MVT: layer 'l', value 0: string value is encoded as a varint field"},
      {"odd tag count", tile_of(one_feature(1, {9, 2, 2}, {0})),
       "MVT: layer 'l', feature 0: 1 tag indexes, not key/value pairs"},
      {"tag key past the keys", tile_of(one_feature(1, {9, 2, 2}, {3, 0})),
       "MVT: layer 'l', feature 0: tag key 3 past the layer's 1 keys"},
      {"tag value past the values", tile_of(one_feature(1, {9, 2, 2}, {0, 1})),
       "MVT: layer 'l', feature 0: tag value 1 past the layer's 1 values"},
      {"geometry type 5", tile_of(one_feature(5, {9, 2, 2})), "MVT: layer 'l', feature 0: unknown geometry type 5"},
      {"ClosePath first", tile_of(one_feature(3, {15, 9, 2, 2})),
       "MVT: layer 'l', feature 0: a ClosePath command before any MoveTo"},
      {"ClosePath count 2", tile_of(one_feature(3, {9, 0, 0, 18, 2, 0, 0, 2, 23})),
       "MVT: layer 'l', feature 0: a ClosePath command of count 2 (the count is 1)"},
      {"ClosePath count 0", tile_of(one_feature(3, {9, 0, 0, 18, 2, 0, 0, 2, 7})),
       "a ClosePath command of count 0"},
      {"ClosePath in a line", tile_of(one_feature(2, {9, 0, 0, 10, 2, 0, 15})),
       "MVT: layer 'l', feature 0: a ClosePath command in a line string geometry"},
      {"MoveTo of half a point", tile_of(one_feature(1, {9, 50})),
       "MVT: layer 'l', feature 0: MoveTo of count 1 runs past the 1 values left in the geometry"},
      {"huge LineTo", tile_of(one_feature(2, {9, 0, 0, 0xFFFFFFF2u, 2, 2})),
       "LineTo of count 536870910 runs past the 2 values left"},
      {"command 4", tile_of(one_feature(1, {12, 0, 0})), "MVT: layer 'l', feature 0: unknown geometry command 4"},
  };
  for (const auto& c : cases) {
    auto r = decode(c.tile);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << c.what;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.what << ": " << r.error().text();
  }
  // A tag naming a value entry of no kind the format names.
  Bytes body = one_feature(1, {9, 2, 2}, {0, 1});
  put_bytes(body, 4, Bytes{0x40, 0x0A});
  EXPECT_EQ(error_of(tile_of(body)), "MVT: layer 'l', feature 0: tag value 1 holds no value of a kind the format names");
}

TEST(MvtDecode, QuirksEveryReaderForgives) {
  // No version field (version 1), a feature of the UNKNOWN type 0 whose
  // commands are not checked, a geometry field given twice (one list, as
  // the wire format joins repeated packed fields).
  Bytes feature = {0x08, 0x07};
  Bytes first, second;
  for (uint32_t c : {9u, 0u, 0u}) put_varint(first, c);
  for (uint32_t c : {9u, 4u, 4u}) put_varint(second, c);
  put_bytes(feature, 4, first);
  feature.insert(feature.end(), {0x18, 0x01});
  put_bytes(feature, 4, second);
  Bytes body;
  put_bytes(body, 2, feature);
  put_bytes(body, 2, Bytes{0x22, 0x01, 0x0F});  // type 0, a ClosePath alone
  auto d = decode(tile_of(body));
  ASSERT_TRUE(d.ok()) << d.error();
  const auto& fs = d.value().at(0).features;
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].geometry, (std::vector<uint32_t>{9, 0, 0, 9, 4, 4}));
  const auto g = decode_geometry(fs[0].type, fs[0].geometry);
  ASSERT_TRUE(g);
  EXPECT_EQ(std::get<TilePoints>(*g).points, (Path{{0, 0}, {2, 2}}));
  EXPECT_EQ(fs[1].type, 0u);
  EXPECT_FALSE(decode_geometry(fs[1].type, fs[1].geometry));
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

TEST(MvtGeometry, CoordinatesPastThe32BitRangeDoNotWrap) {
  // A LineTo of +1 from x = 2^31 - 1, and of -1 from y = -2^31: the sums
  // are kept in 64 bits, as other decoders keep them.
  auto x = decode_geometry(2, std::vector<uint32_t>{9, 4294967294u, 0, 10, 2, 2});
  ASSERT_TRUE(x);
  EXPECT_EQ(std::get<TileLines>(*x).lines, (std::vector<Path>{{{2147483647, 0}, {2147483648, 1}}}));
  auto y = decode_geometry(2, std::vector<uint32_t>{9, 0, 4294967295u, 10, 1, 1});
  ASSERT_TRUE(y);
  EXPECT_EQ(std::get<TileLines>(*y).lines, (std::vector<Path>{{{0, -2147483648}, {-1, -2147483649}}}));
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

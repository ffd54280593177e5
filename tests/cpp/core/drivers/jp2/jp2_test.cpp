#include <algorithm>
#include <cstring>

#include "../grid_test_support.h"
#include "core/drivers/jp2/codec.h"
#include "core/drivers/jp2/jp2.h"

namespace gorvex::drivers::jp2 {
namespace {

using gorvex_test::failure;

std::vector<codec::Component> ramp(size_t n, size_t w, size_t h, uint32_t precision, bool is_signed) {
  std::vector<codec::Component> out(n);
  for (size_t c = 0; c < n; ++c) {
    out[c].precision = precision;
    out[c].is_signed = is_signed;
    const int64_t span = int64_t(1) << precision, lo = is_signed ? -span / 2 : 0;
    for (size_t i = 0; i < w * h; ++i) out[c].samples.push_back(int32_t(lo + int64_t(i * 7919 + c * 31) % span));
  }
  return out;
}

// The COD marker's number of decomposition levels and component transform,
// and whether a second tile-part header (SOT) follows the first.
struct Coding {
  int levels = -1, mct = -1;
  size_t tiles = 0;
};
Coding coding(const std::vector<uint8_t>& cs) {
  Coding c;
  for (size_t i = 0; i + 13 < cs.size(); ++i) {
    if (cs[i] == 0xFF && cs[i + 1] == 0x52 && c.levels < 0) {
      c.mct = cs[i + 8];
      c.levels = cs[i + 9];
    }
    if (cs[i] == 0xFF && cs[i + 1] == 0x90) ++c.tiles;
  }
  return c;
}

TEST(Jp2Codec, LosslessRoundTripWithTheFixedParameters) {
  const struct {
    size_t n, w, h;
    uint32_t prec;
    bool is_signed;
    int levels, mct;
    size_t tiles;
  } cases[] = {
      {1, 1, 1, 8, false, 0, 0, 1},     {3, 600, 400, 8, false, 5, 1, 1},  {3, 2000, 300, 8, false, 5, 1, 2},
      {4, 40, 20, 8, false, 4, 1, 1},   {2, 40, 20, 16, true, 4, 0, 1},    {1, 9, 3, 16, false, 1, 0, 1},
      {1, 20, 16, 12, true, 4, 0, 1},
  };
  for (const auto& c : cases) {
    const auto comps = ramp(c.n, c.w, c.h, c.prec, c.is_signed);
    auto cs = codec::encode(c.w, c.h, comps);
    ASSERT_TRUE(cs.ok()) << failure(cs);
    const Coding k = coding(*cs);
    EXPECT_EQ(k.levels, c.levels) << c.w << "x" << c.h;
    EXPECT_EQ(k.mct, c.mct) << c.n;
    EXPECT_EQ(k.tiles, c.tiles) << c.w << "x" << c.h;
    auto back = codec::decode(*cs);
    ASSERT_TRUE(back.ok()) << failure(back);
    ASSERT_EQ(back->components.size(), c.n);
    EXPECT_EQ(back->width, c.w);
    EXPECT_EQ(back->height, c.h);
    for (size_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(back->components[i].samples, comps[i].samples);
      EXPECT_EQ(back->components[i].precision, c.prec);
      EXPECT_EQ(back->components[i].is_signed, c.is_signed);
    }
  }
}

// Tiles coded on the pool by encoders of their own make the same bytes as
// one encoder coding the whole image, edge tiles of every size included.
TEST(Jp2Codec, TiledEncodeMatchesOneEncoder) {
  const struct {
    size_t n, w, h;
    uint32_t prec;
    bool is_signed;
  } cases[] = {
      {3, 2100, 1030, 8, false}, {1, 1025, 3000, 16, true}, {4, 2048, 1024 + 7, 8, false},
      {2, 1500, 40, 16, false},  {3, 3072, 2049, 12, false},
  };
  for (const auto& c : cases) {
    const auto comps = ramp(c.n, c.w, c.h, c.prec, c.is_signed);
    auto tiled = codec::encode(c.w, c.h, comps);
    auto one = codec::encode_one_pass(c.w, c.h, comps, codec::samples_of(c.w, comps));
    ASSERT_TRUE(tiled.ok()) << failure(tiled);
    ASSERT_TRUE(one.ok()) << failure(one);
    EXPECT_GT(coding(*tiled).tiles, 1u);
    EXPECT_TRUE(*tiled == *one) << c.w << "x" << c.h << " x" << c.n << ": " << tiled->size() << " vs " << one->size();
  }
}

// The codestream appended after what the buffer holds (a file's boxes) is
// the same codestream, tiled or not, and the prefix stays as it was.
TEST(Jp2Codec, EncodeIntoAppendsTheSameCodestream) {
  const std::vector<uint8_t> prefix = {'j', 'P', ' ', ' ', 0, 0, 0, 0, 0xFF, 0x4F, 0xFF, 0x90, 0xFF, 0x51, 1, 2, 3};
  for (const auto& [w, h] : std::vector<std::pair<size_t, size_t>>{{700, 300}, {2100, 1030}, {1025, 1}}) {
    const auto comps = ramp(3, w, h, 12, false);
    auto alone = codec::encode(w, h, comps);
    ASSERT_TRUE(alone.ok()) << failure(alone);
    std::vector<uint8_t> out = prefix;
    auto done = codec::encode_into(w, h, comps, codec::samples_of(w, comps), out);
    ASSERT_TRUE(done.ok()) << failure(done);
    ASSERT_EQ(out.size(), prefix.size() + alone->size()) << w << "x" << h;
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), out.begin())) << w << "x" << h;
    EXPECT_TRUE(std::equal(alone->begin(), alone->end(), out.begin() + std::ptrdiff_t(prefix.size())))
        << w << "x" << h;
  }
}

TEST(Jp2Codec, UndecodableInputs) {
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 2, 3},
                                            std::vector<uint8_t>{0xFF, 0x4F, 0xFF, 0x51, 0, 0}}) {
    EXPECT_EQ(failure(codec::decode(bytes)), "InvalidData: cannot decode the JPEG 2000 codestream");
  }
}

TEST(Jp2Codec, MemoryStreamCallbacks) {
  codec::MemoryStream s;
  s.bytes = {1, 2, 3, 4};
  uint8_t buf[8];
  EXPECT_EQ(codec::read_fn(buf, 3, &s), 3u);
  EXPECT_EQ(codec::read_fn(buf, 8, &s), 1u);
  EXPECT_EQ(codec::read_fn(buf, 8, &s), size_t(-1));
  EXPECT_EQ(codec::read_fn(nullptr, 1, &s), size_t(-1));
  EXPECT_EQ(codec::skip_fn(-10, &s), -10);
  EXPECT_EQ(s.pos, 0u);
  EXPECT_TRUE(codec::seek_fn(6, &s));
  uint8_t w[2] = {9, 9};
  EXPECT_EQ(codec::write_fn(w, 2, &s), 2u);
  EXPECT_EQ(s.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 9, 9}));
  codec::seek_fn(1, &s);
  codec::write_fn(w, 1, &s);
  EXPECT_EQ(s.bytes[1], 9);
  EXPECT_EQ(s.bytes.size(), 8u);
}

std::vector<uint8_t> box(const char* type, std::vector<uint8_t> payload, uint32_t length = 0) {
  const uint32_t len = length ? length : uint32_t(payload.size() + 8);
  std::vector<uint8_t> out{uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(Jp2Boxes, WalkStopsAtBoxesThatDoNotFit) {
  std::vector<uint8_t> f = box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  const auto second = box("xml ", {'a', 'b'});
  f.insert(f.end(), second.begin(), second.end());
  const auto bad = box("uuid", {1, 2, 3}, 1000);
  f.insert(f.end(), bad.begin(), bad.end());
  const auto list = boxes(f);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::string(list[1].type.data(), 4), "xml ");
  EXPECT_EQ(list[1].payload.size(), 2u);
  // Length 0 runs to the end; an extended length below 16 stops the walk.
  std::vector<uint8_t> to_end = box("jp2c", {1, 2, 3, 4, 5}, 0);
  EXPECT_EQ(boxes(to_end).size(), 1u);
  EXPECT_EQ(boxes(to_end)[0].payload.size(), 5u);
  std::vector<uint8_t> ext = box("jp2c", {0, 0, 0, 0, 0, 0, 0, 8, 1, 2}, 1);
  EXPECT_TRUE(boxes(ext).empty());
  const std::vector<uint8_t> codestream{0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(boxes(codestream).empty());
}

TEST(Jp2Gml, OriginAndOffsetVectorsBecomeTheCornerTransform) {
  const std::string grid =
      "<gml:RectifiedGrid><gml:origin><gml:Point><gml:pos srsName=\"EPSG:32633\">1000 2000</gml:pos></gml:Point>"
      "</gml:origin><gml:offsetVector>10,0</gml:offsetVector><gml:offsetVector> 0 -10 </gml:offsetVector>"
      "</gml:RectifiedGrid>";
  Georef g = from_gml(grid);
  EXPECT_TRUE(g.has_transform);
  EXPECT_EQ(g.gt, (common::GeoTransform{995, 10, 0, 2005, 0, -10}));
  EXPECT_EQ(g.crs.epsg, std::optional<uint32_t>(32633));
  // An empty first pos list is still the origin, and too short for a grid.
  Georef empty = from_gml("<gml:RectifiedGrid><gml:pos></gml:pos><gml:pos>1 2</gml:pos>"
                          "<gml:offsetVector>1 0</gml:offsetVector><gml:offsetVector>0 1</gml:offsetVector>");
  EXPECT_FALSE(empty.has_transform);
  EXPECT_FALSE(from_gml("no grid here").has_transform);
}

class Jp2File : public gorvex_test::GridDir {};

TEST_F(Jp2File, WrittenFileReadsBackWithItsGrid) {
  auto r = gorvex_test::grid(3, 2, 1, kxraster::DataType::I16, {-5, 0, 5, 300, -300, 7}, 100, 200, 2);
  ASSERT_TRUE(write(r, std::nullopt, path("a.jp2")).ok());
  const std::string bytes = get("a.jp2");
  ASSERT_GT(bytes.size(), 110u);
  EXPECT_EQ(bytes.substr(81, 4), "uuid");
  EXPECT_EQ(uint8_t(bytes[58]), 0x8F);
  auto back = read(path("a.jp2"));
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->raster.data.to_f64_vec(), r.data.to_f64_vec());
  EXPECT_EQ(back->raster.data_type, kxraster::DataType::I16);
  EXPECT_EQ(back->raster.x_min, 100);
  EXPECT_EQ(back->raster.y_min, 200);
  EXPECT_EQ(back->raster.cell_size_x, 2);
  EXPECT_FALSE(exists("a.jp2.aux.xml"));
  auto wide = gorvex_test::grid(1, 1, 1, kxraster::DataType::F32, {1});
  EXPECT_EQ(failure(write(wide, std::nullopt, path("f.jp2"))),
            "Unsupported: JPEG 2000 output holds 8- and 16-bit integers, not Float32");
  EXPECT_FALSE(exists("f.jp2"));
}

}  // namespace
}  // namespace gorvex::drivers::jp2

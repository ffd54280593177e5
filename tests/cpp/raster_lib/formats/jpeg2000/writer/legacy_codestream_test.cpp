#include "raster_lib/formats/jpeg2000_core/writer/legacy_codestream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/legacy_mark.h"
#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"
#include "single_block_payload.h"

namespace {

namespace core = kxraster::formats::jpeg2000_core;
using core::ColorSpace;
using core::CompressionMode;
using core::GeoJp2Writer;

GeoJp2Writer writer(uint32_t width, uint32_t height, uint16_t components, uint8_t bits, bool is_signed,
                    uint8_t levels, CompressionMode mode = CompressionMode::lossless()) {
  GeoJp2Writer w;
  w.width = width;
  w.height = height;
  w.components = components;
  w.color_space = components == 1 ? ColorSpace::Greyscale : components == 3 ? ColorSpace::Srgb : ColorSpace::MultiBand;
  w.bit_depth = bits;
  w.is_signed = is_signed;
  w.decomp_levels = levels;
  w.compression = mode;
  w.layout = core::CodestreamLayout::LegacySingleBlock;
  return w;
}

// Gradients, edges and noise across the whole sample range, interleaved.
std::vector<int32_t> image(const GeoJp2Writer& w, uint32_t seed) {
  std::mt19937 rng(seed);
  const int64_t lo = w.is_signed ? -(int64_t{1} << (w.bit_depth - 1)) : 0;
  const int64_t hi = w.is_signed ? (int64_t{1} << (w.bit_depth - 1)) - 1 : (int64_t{1} << w.bit_depth) - 1;
  std::uniform_int_distribution<int64_t> noise(-(hi - lo) / 16, (hi - lo) / 16);
  std::vector<int32_t> out;
  for (uint32_t y = 0; y < w.height; ++y)
    for (uint32_t x = 0; x < w.width; ++x)
      for (uint16_t c = 0; c < w.components; ++c) {
        int64_t v = lo + (hi - lo) * ((x * (c + 1) + 2 * y) % (w.width + w.height)) / (w.width + w.height);
        if ((x / 5 + y / 3 + c) % 4 == 0) v = hi - (v - lo);
        if ((x + y) % 11 == 0) v = (x & 1) ? hi : lo;  // isolated extremes
        out.push_back(static_cast<int32_t>(std::clamp(v + noise(rng), lo, hi)));
      }
  return out;
}

// Main-header segments in order, from SOC to the first SOT.
struct Segment {
  uint16_t code;
  std::vector<uint8_t> body;
};
std::vector<Segment> main_header(const std::vector<uint8_t>& cs) {
  std::vector<Segment> out{{core::load_be16(cs.data()), {}}};
  size_t p = 2;
  while (p + 4 <= cs.size()) {
    const uint16_t code = core::load_be16(cs.data() + p);
    const uint16_t len = core::load_be16(cs.data() + p + 2);
    out.push_back({code, std::vector<uint8_t>(cs.begin() + p + 4, cs.begin() + p + 2 + len)});
    if (code == core::marker::kSot) break;
    p += 2 + len;
  }
  return out;
}

std::vector<uint8_t> encode(const GeoJp2Writer& w, const std::vector<int32_t>& samples) {
  auto cs = core::encode_legacy_codestream(w, samples);
  EXPECT_TRUE(cs.ok()) << cs.error().text();
  return cs.ok() ? *cs : std::vector<uint8_t>{};
}

std::vector<uint8_t> file_of(const GeoJp2Writer& w, const std::vector<int32_t>& samples) {
  std::vector<uint8_t> out;
  auto r = w.write_raw(out, samples);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return out;
}

TEST(LegacyCodestream, MainHeaderCarriesTheMarkBeforeTheComment) {
  GeoJp2Writer w = writer(9, 6, 3, 8, false, 2);
  w.comment = "hello";
  const std::vector<uint8_t> cs = encode(w, image(w, 1));
  const std::vector<Segment> h = main_header(cs);
  ASSERT_EQ(h.size(), 7u);
  EXPECT_EQ(h[0].code, core::marker::kSoc);
  ASSERT_EQ(h[1].code, core::marker::kSiz);
  auto siz = core::Siz::parse(h[1].body);
  ASSERT_TRUE(siz.ok());
  EXPECT_EQ(siz->rsiz, 0);
  EXPECT_EQ(siz->xsiz, 9u);
  EXPECT_EQ(siz->ysiz, 6u);
  EXPECT_EQ(siz->xtsiz, 9u);
  EXPECT_EQ(siz->ytsiz, 6u);
  EXPECT_EQ(siz->xosiz + siz->yosiz + siz->xtosiz + siz->ytosiz, 0u);
  EXPECT_EQ(siz->components, std::vector<core::SizComponent>(3, core::SizComponent{0x07, 1, 1}));
  ASSERT_EQ(h[2].code, core::marker::kCod);
  auto cod = core::Cod::parse(h[2].body);
  ASSERT_TRUE(cod.ok());
  EXPECT_EQ(cod->scod, 0);
  EXPECT_EQ(cod->progression, core::ProgressionOrder::Lrcp);
  EXPECT_EQ(cod->layers, 1);
  EXPECT_EQ(cod->mct, 1);
  EXPECT_EQ(cod->levels, 2);
  EXPECT_EQ(cod->xcb, 4);
  EXPECT_EQ(cod->ycb, 4);
  EXPECT_EQ(cod->code_block_style, 0);
  EXPECT_EQ(cod->transform, 1);
  ASSERT_EQ(h[3].code, core::marker::kQcd);
  EXPECT_EQ(core::Qcd::parse(h[3].body)->values, core::Qcd::no_quantisation(2, 8).values);
  ASSERT_EQ(h[4].code, core::marker::kCom);
  EXPECT_EQ(core::load_be16(h[4].body.data()), 1);  // Latin text
  EXPECT_EQ(std::string(h[4].body.begin() + 2, h[4].body.end()), core::kLegacyLayoutMark);
  ASSERT_EQ(h[5].code, core::marker::kCom);
  EXPECT_EQ(std::string(h[5].body.begin() + 2, h[5].body.end()), "hello");
  ASSERT_EQ(h[6].code, core::marker::kSot);
}

// Psot covers SOT, SOD and the payload; one tile-part of tile 0; EOC last.
TEST(LegacyCodestream, SingleTilePartLengths) {
  for (uint16_t components : {1, 2}) {
    GeoJp2Writer w = writer(16, 16, components, 8, false, 3);
    const std::vector<uint8_t> cs = encode(w, image(w, 2));
    const std::vector<Segment> h = main_header(cs);
    const size_t header_bytes = [&] {
      size_t n = 2;
      for (size_t i = 1; i + 1 < h.size(); ++i) n += 4 + h[i].body.size();
      return n;
    }();
    const uint8_t* sot = cs.data() + header_bytes;
    ASSERT_EQ(core::load_be16(sot), core::marker::kSot);
    const uint32_t psot = core::load_be32(sot + 6);
    EXPECT_EQ(core::load_be16(sot + 4), 0);  // Isot
    EXPECT_EQ(sot[10], 0);                   // TPsot
    EXPECT_EQ(sot[11], 1);                   // TNsot
    EXPECT_EQ(core::load_be16(sot + 12), core::marker::kSod);
    const size_t payload = cs.size() - header_bytes - 14 - 2;
    EXPECT_EQ(psot, payload + 14);
    EXPECT_EQ(core::load_be16(cs.data() + cs.size() - 2), core::marker::kEoc);
  }
}

// One component: the payload is the block stream itself. Two or more: each
// stream behind its 4-byte big-endian length.
TEST(LegacyCodestream, PayloadFraming) {
  GeoJp2Writer one = writer(8, 8, 1, 8, false, 1);
  auto g1 = core::GeoJp2::from_file_bytes(file_of(one, image(one, 3)));
  ASSERT_TRUE(g1.ok());
  const auto p1 = jp2_single_block::payload_of(*g1);
  const std::vector<int32_t> plane = jp2_single_block::coefficients(*g1, p1);
  EXPECT_EQ(plane.size(), 64u);

  for (uint16_t n : {2, 3, 5}) {
    GeoJp2Writer w = writer(8, 8, n, 8, false, 1);
    auto g = core::GeoJp2::from_file_bytes(file_of(w, image(w, 3)));
    ASSERT_TRUE(g.ok());
    const auto payload = jp2_single_block::payload_of(*g);
    size_t p = 0;
    for (uint16_t c = 0; c < n; ++c) {
      ASSERT_LE(p + 4, payload.size());
      p += 4 + core::load_be32(payload.data() + p);
    }
    EXPECT_EQ(p, payload.size()) << n << " components";
  }
}

// The level shift: an unsigned 8-bit 0 enters the transform as -128 and 255
// as 127; signed samples enter unshifted.
TEST(LegacyCodestream, LevelShiftOfUnsignedSamplesOnly) {
  GeoJp2Writer u = writer(2, 1, 1, 8, false, 0);
  auto gu = core::GeoJp2::from_file_bytes(file_of(u, {0, 255}));
  ASSERT_TRUE(gu.ok());
  EXPECT_EQ(jp2_single_block::coefficients(*gu, jp2_single_block::payload_of(*gu)), (std::vector<int32_t>{-128, 127}));
  GeoJp2Writer s = writer(2, 1, 1, 16, true, 0);
  auto gs = core::GeoJp2::from_file_bytes(file_of(s, {-5, 300}));
  ASSERT_TRUE(gs.ok());
  EXPECT_EQ(jp2_single_block::coefficients(*gs, jp2_single_block::payload_of(*gs)), (std::vector<int32_t>{-5, 300}));
}

struct RoundTrip {
  const char* name;
  uint32_t width, height;
  uint16_t components;
  uint8_t bits;
  bool is_signed;
  uint8_t levels;
};

class LosslessRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LosslessRoundTrip, GivesTheSamplesBack) {
  const RoundTrip& c = GetParam();
  GeoJp2Writer w = writer(c.width, c.height, c.components, c.bits, c.is_signed, c.levels);
  const std::vector<int32_t> samples = image(w, 7);
  const std::vector<uint8_t> file = file_of(w, samples);
  auto g = core::GeoJp2::from_file_bytes(file);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->cod.mct, c.components == 3 ? 1 : 0);
  EXPECT_EQ(jp2_single_block::decode(file), samples);
  // The file reader recognises the layout by its mark and agrees with the
  // writer on the bit-plane count.
  EXPECT_TRUE(g->legacy_layout);
  auto read = g->read_all_components();
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(*read, samples);
}

INSTANTIATE_TEST_SUITE_P(
    Writer, LosslessRoundTrip,
    ::testing::Values(RoundTrip{"u8_grey", 37, 23, 1, 8, false, 4}, RoundTrip{"u8_rgb", 33, 20, 3, 8, false, 3},
                      RoundTrip{"u16_two", 17, 31, 2, 16, false, 4}, RoundTrip{"i16_rgb", 16, 16, 3, 16, true, 4},
                      RoundTrip{"u8_four", 20, 9, 4, 8, false, 3}, RoundTrip{"i16_grey_odd", 1, 13, 1, 16, true, 0},
                      RoundTrip{"s24_grey", 19, 11, 1, 24, true, 3}, RoundTrip{"one_pixel", 1, 1, 1, 8, false, 0},
                      RoundTrip{"u12_rgb_deep", 64, 64, 3, 12, false, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// Lossy: 9/7 with the LL step for every subband and the irreversible colour
// transform (MCT 2) for three components; close to the input.
TEST(LegacyCodestream, LossyRoundTripIsClose) {
  for (uint16_t components : {1, 3}) {
    SCOPED_TRACE(components);
    GeoJp2Writer w = writer(48, 40, components, 8, false, 3, CompressionMode::lossy(35.0f));
    const std::vector<int32_t> samples = image(w, 11);
    const std::vector<uint8_t> file = file_of(w, samples);
    auto g = core::GeoJp2::from_file_bytes(file);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->cod.transform, 0);
    EXPECT_EQ(g->cod.mct, components == 3 ? 2 : 0);
    EXPECT_EQ(core::Qcd::parse(main_header(g->codestream)[3].body)->values,
              core::Qcd::scalar_expounded(3, 8, 35.0f).values);
    const auto back = jp2_single_block::decode(file);
    ASSERT_TRUE(back.has_value());
    auto read = g->read_all_components();
    ASSERT_TRUE(read.ok()) << read.error().text();
    const std::vector<int32_t>& from_file = *read;
    for (const std::vector<int32_t>* got : {&*back, &from_file}) {
      ASSERT_EQ(got->size(), samples.size());
      double se = 0;
      for (size_t i = 0; i < samples.size(); ++i) se += std::pow(double((*got)[i]) - samples[i], 2);
      const double psnr = 10 * std::log10(255.0 * 255.0 / (se / samples.size()));
      EXPECT_GT(psnr, 30.0);
    }
  }
}

// A coefficient needing more bit-planes than the reader will decode is an
// error, not a file that decodes to something else.
TEST(LegacyCodestream, MagnitudeBeyondThePlaneCountIsRefused) {
  GeoJp2Writer w = writer(2, 1, 1, 32, true, 0);
  auto r = core::encode_legacy_codestream(w, std::vector<int32_t>{INT32_MIN, 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), core::Jp2Error::Kind::ArithmeticOverflow);
  EXPECT_NE(r.error().message().find("component 0"), std::string::npos) << r.error().text();
  // Within 31 planes a 32-bit sample is carried exactly.
  const std::vector<int32_t> ok{INT32_MIN + 1, INT32_MAX};
  EXPECT_EQ(jp2_single_block::decode(file_of(w, ok)), ok);
}

TEST(LegacyCodestream, ComponentsAreIndependentOfThreading) {
  GeoJp2Writer w = writer(24, 24, 6, 8, false, 2);
  const std::vector<int32_t> samples = image(w, 5);
  EXPECT_EQ(encode(w, samples), encode(w, samples));
  EXPECT_EQ(jp2_single_block::decode(file_of(w, samples)), samples);
}

TEST(LegacyCodestream, RefusesDepthsOutsideOneTo32) {
  for (uint8_t bits : {0, 33}) {
    GeoJp2Writer w = writer(2, 2, 1, bits, true, 0);
    auto r = core::encode_legacy_codestream(w, std::vector<int32_t>(4, 0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), core::Jp2Error::Kind::UnsupportedBitDepth);
  }
}

}  // namespace

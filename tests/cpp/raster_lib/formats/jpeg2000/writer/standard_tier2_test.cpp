// Packet header bits, quantisation tables and the main header of the
// standard codestream writer, checked against hand-worked values and the
// codec's own header parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/reader/packet_header.h"
#include "raster_lib/formats/jpeg2000_core/reader/tag_tree.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"
#include "raster_lib/formats/jpeg2000_core/writer/packet_encoder.h"
#include "raster_lib/formats/jpeg2000_core/writer/quantisation_steps.h"
#include "raster_lib/formats/jpeg2000_core/writer/standard_codestream.h"
#include "raster_lib/formats/jpeg2000_core/writer/subband_layout.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

// The bits written, as a string of 0 and 1 up to the padding, without the
// stuffed bit after each 0xFF byte.
template <class F>
std::string bits_of(F write) {
  std::vector<uint8_t> out;
  j2k::HeaderBitWriter w(out);
  write(w);
  w.flush();
  std::string s;
  for (size_t k = 0; k < out.size(); ++k) {
    const int top = k > 0 && out[k - 1] == 0xFF ? 6 : 7;
    for (int i = top; i >= 0; --i) s += char('0' + ((out[k] >> i) & 1));
  }
  return s;
}

TEST(StandardTier2, PassCountCodewords) {
  const struct {
    uint32_t passes;
    std::string bits;
  } cases[] = {
      {1, "0"},
      {2, "10"},
      {3, "1100"},
      {5, "1110"},
      {6, "111100000"},
      {36, "111111110"},
      {37, "1111111110000000"},
      {164, "1111111111111111"},
  };
  for (const auto& c : cases) {
    const std::string got = bits_of([&](j2k::HeaderBitWriter& w) { j2k::write_pass_count(w, c.passes); });
    EXPECT_EQ(got.substr(0, c.bits.size()), c.bits) << c.passes;
    EXPECT_EQ(got.find('1', c.bits.size()), std::string::npos) << "padding must be zeros";
    // The decoder's codeword reader agrees.
    std::vector<uint8_t> bytes;
    j2k::HeaderBitWriter w(bytes);
    j2k::write_pass_count(w, c.passes);
    w.flush();
    j2k::HeaderBitReader r(bytes.data(), bytes.size());
    EXPECT_EQ(j2k::hdr_decode_num_classic_coding_passes(r), std::optional<uint8_t>(c.passes));
  }
}

// A 2 x 2 tree with leaves 1 3 / 2 0, each leaf coded in full in raster
// order: the root (0) once, then the leaves' remaining steps.
TEST(StandardTier2, TagTreeBitsByHand) {
  const std::string got = bits_of([](j2k::HeaderBitWriter& w) {
    j2k::TagTreeEncoder t(2, 2);
    t.set_value(0, 0, 1);
    t.set_value(1, 0, 3);
    t.set_value(0, 1, 2);
    t.set_value(1, 1, 0);
    t.finish();
    t.encode(0, 0, 2, w);
    t.encode(1, 0, 4, w);
    t.encode(0, 1, 3, w);
    t.encode(1, 1, 1, w);
  });
  EXPECT_EQ(got.substr(0, 11), "10100010011");
}

// Larger trees against the decoder's tag tree: inclusion-style thresholds
// and full values over an odd-sized grid.
TEST(StandardTier2, TagTreeRoundTripsThroughDecoder) {
  const uint32_t w = 5, h = 3;
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < w * h; ++i) values.push_back((i * 7 + 3) % 6);
  std::vector<uint8_t> bytes;
  j2k::HeaderBitWriter out(bytes);
  j2k::TagTreeEncoder enc(w, h);
  for (uint32_t i = 0; i < w * h; ++i) enc.set_value(i % w, i / w, values[i]);
  enc.finish();
  for (uint32_t i = 0; i < w * h; ++i) enc.encode(i % w, i / w, values[i] + 1, out);
  out.flush();
  j2k::HeaderBitReader in(bytes.data(), bytes.size());
  j2k::TagTree dec(w, h);
  for (uint32_t i = 0; i < w * h; ++i) {
    uint32_t v = 0;
    while (dec.read_threshold(i % w, i / w, v + 1, in) == j2k::TagTreeAnswer::NotBelow) ++v;
    EXPECT_EQ(v, values[i]) << "leaf " << i;
  }
}

TEST(StandardTier2, BitStuffingAfterFF) {
  std::vector<uint8_t> out;
  j2k::HeaderBitWriter w(out);
  w.put_bits(0xFF, 8);
  w.put_bits(0x7F, 7);  // a whole byte after 0xFF holds seven bits
  w.put_bits(0x1, 1);
  w.flush();
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0x7F, 0x80}));
  // A header ending on 0xFF gets a byte for the stuffed bit.
  out.clear();
  j2k::HeaderBitWriter w2(out);
  w2.put_bits(0xFF, 8);
  w2.flush();
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0x00}));
}

TEST(StandardTier2, BlockLengthSignalling) {
  const struct {
    uint32_t length, passes;
    std::string bits;
    uint32_t lblock;
  } cases[] = {
      {5, 1, "0101", 3},              // fits Lblock 3
      {100, 1, "111101100100", 7},    // four increments, then 7 bits
      {100, 2, "11101100100", 6},     // one pass bit more, so one increment less
      {7, 5, "000111", 3},            // 3 + floor(log2 5) = 5 bits
  };
  for (const auto& c : cases) {
    uint32_t lblock = 3;
    const std::string got =
        bits_of([&](j2k::HeaderBitWriter& w) { j2k::write_block_length(w, lblock, c.length, c.passes); });
    EXPECT_EQ(got.substr(0, c.bits.size()), c.bits) << c.length << "/" << c.passes;
    EXPECT_EQ(lblock, c.lblock);
  }
}

TEST(StandardTier2, PacketHeaders) {
  // No block included: the empty-packet bit alone.
  {
    const j2k::PacketBlock blocks[2] = {};
    const j2k::PacketSubband band{2, 1, blocks};
    std::vector<uint8_t> out;
    j2k::write_packet_header(out, {&band, 1});
    EXPECT_EQ(out, std::vector<uint8_t>{0x00});
  }
  // One block: present 1, included 1, zero planes 0 -> 1, one pass 0,
  // no Lblock increment 0, length 5 in 3 bits.
  {
    const j2k::PacketBlock blocks[1] = {{0, 1, 5}};
    const j2k::PacketSubband band{1, 1, blocks};
    std::vector<uint8_t> out;
    j2k::write_packet_header(out, {&band, 1});
    EXPECT_EQ(out, std::vector<uint8_t>{0xE5});
  }
  // An empty subband between two others is skipped; the second block of the
  // first band is not included.
  {
    const j2k::PacketBlock a[2] = {{2, 4, 9}, {5, 0, 0}};
    const j2k::PacketBlock c[1] = {{0, 1, 1}};
    const j2k::PacketSubband bands[3] = {{2, 1, a}, {0, 0, {}}, {1, 1, c}};
    std::vector<uint8_t> out;
    j2k::write_packet_header(out, bands);
    // 1 | band a: inclusion root "1", leaf "1"; zero planes (2 and 5, root
    // 2) root "001", leaf "1"; passes 4 "1101"; length 9 in 3 + 2 bits "0"
    // "01001"; second block: inclusion "0" | band c: "1", "1", one pass "0",
    // length 1 "0" "001".
    const std::string want = "1" "11" "0011" "1101" "0" "01001" "0" "1" "1" "0" "0" "001";
    std::string got;
    for (uint8_t b : out)
      for (int i = 7; i >= 0; --i) got += char('0' + ((b >> i) & 1));
    EXPECT_EQ(got.substr(0, want.size()), want);
    EXPECT_EQ(out.size(), (want.size() + 7) / 8);
  }
}

TEST(StandardTier2, SubbandRectanglesTileThePlane) {
  for (const auto [w, h, levels] : {std::tuple{65u, 67u, 3}, std::tuple{1u, 29u, 0}, std::tuple{2u, 9u, 1},
                                    std::tuple{128u, 130u, 7}, std::tuple{5u, 3u, 4}}) {
    const auto bands = j2k::standard_subbands(w, h, static_cast<uint8_t>(levels));
    ASSERT_EQ(bands.size(), 3u * levels + 1);
    std::vector<int> cover(size_t{w} * h, 0);
    for (const auto& b : bands)
      for (uint32_t y = b.y0; y < b.y0 + b.height; ++y)
        for (uint32_t x = b.x0; x < b.x0 + b.width; ++x) ++cover[size_t{y} * w + x];
    for (int k : cover) ASSERT_EQ(k, 1) << w << "x" << h << " levels " << levels;
  }
  // HL of level 1 of a 65-wide image: 32 columns right of the 33 low ones.
  const auto b = j2k::standard_subbands(65, 67, 1);
  EXPECT_EQ(b[1].x0, 33u);
  EXPECT_EQ(b[1].width, 32u);
  EXPECT_EQ(b[2].y0, 34u);
  EXPECT_EQ(b[2].height, 33u);
}

TEST(StandardQuantisation, ReversibleExponentsCapAtFiveBits) {
  const auto r8 = j2k::reversible_exponents(2, 8);
  EXPECT_EQ(r8.exponents, (std::vector<uint8_t>{8, 9, 9, 10, 9, 9, 10}));
  EXPECT_EQ(r8.extra_guard, 0u);
  const auto r30 = j2k::reversible_exponents(1, 30);
  EXPECT_EQ(r30.exponents, (std::vector<uint8_t>{30, 31, 31, 31}));
  EXPECT_EQ(r30.extra_guard, 1u);
}

TEST(StandardQuantisation, StepCodesAreTheNearestBelow) {
  for (const double step : {0.001, 0.37, 1.0, 1.5, 3.99, 100.0}) {
    for (const uint32_t range : {8u, 10u, 18u}) {
      const auto c = j2k::encode_step(step, range);
      EXPECT_LE(c.step, step * (1 + 1e-12));
      EXPECT_GT(c.step, step * (1 - 1.0 / 2048));
      EXPECT_DOUBLE_EQ(c.step, std::ldexp(1.0 + c.mantissa / 2048.0, int(range) - c.exponent));
    }
  }
  // Outside what five exponent bits express: clamped, not wrapped.
  EXPECT_EQ(j2k::encode_step(1e-30, 8).exponent, 31);
  EXPECT_EQ(j2k::encode_step(1e30, 8).exponent, 0);
  EXPECT_EQ(j2k::encode_step(1e30, 8).mantissa, 2047);
  EXPECT_EQ(j2k::encode_step(0.0, 8).exponent, 31);
  EXPECT_EQ(j2k::encode_step(std::nan(""), 8).exponent, 31);
  EXPECT_EQ(j2k::encode_step(INFINITY, 8).exponent, 0);
}

// The 2-D synthesis norm is the product of two 1-D ones: checked against a
// 2-D impulse through the decoder's inverse transform.
TEST(StandardQuantisation, SynthesisNormsMatchTheInverseTransform) {
  const uint32_t side = 256;
  const uint8_t levels = 3;
  const auto bands = j2k::standard_subbands(side, side, levels);
  for (size_t b = 0; b < bands.size(); ++b) {
    std::vector<double> plane(size_t{side} * side, 0.0);
    plane[size_t{bands[b].y0 + bands[b].height / 2} * side + bands[b].x0 + bands[b].width / 2] = 1.0;
    j2k::inv_dwt_97_proper_in_place(plane, side, side, levels, 0, 0);
    double e = 0.0;
    for (double v : plane) e += v * v;
    EXPECT_NEAR(j2k::synthesis_norm_97(b, levels), std::sqrt(e), 1e-6 * std::sqrt(e)) << "band " << b;
  }
}

TEST(StandardCodestream, PsotFallsBackToZeroPastFourGigabytes) {
  EXPECT_EQ(j2k::tile_part_length_field(1000), 1000u);
  EXPECT_EQ(j2k::tile_part_length_field(0xFFFFFFFFull), 0xFFFFFFFFu);
  EXPECT_EQ(j2k::tile_part_length_field(0x100000000ull), 0u);
}

j2k::GeoJp2Writer writer_for(uint32_t w, uint32_t h, uint16_t comps, j2k::CompressionMode mode) {
  j2k::GeoJp2Writer wr;
  wr.width = w;
  wr.height = h;
  wr.components = comps;
  wr.decomp_levels = 2;
  wr.compression = mode;
  return wr;
}

// The header as the reader parses it: marker parameters, the colour
// transform byte by mode and component count, the comment, and a Psot that
// ends where EOC begins.
TEST(StandardCodestream, MainHeaderAndTilePart) {
  const struct {
    uint16_t comps;
    bool lossless;
    uint8_t mct;
  } cases[] = {{1, true, 0}, {3, true, 1}, {3, false, 1}, {4, true, 0}, {2, false, 0}};
  for (const auto& c : cases) {
    auto wr = writer_for(20, 12, c.comps,
                         c.lossless ? j2k::CompressionMode::lossless() : j2k::CompressionMode::lossy(35.0f));
    wr.comment = "made by a test";
    std::vector<int32_t> samples(20 * 12 * c.comps);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int32_t((i * 37) % 256);
    auto cs = j2k::encode_standard_codestream(wr, samples);
    ASSERT_TRUE(cs.ok()) << cs.error().text();
    auto img = j2k::GeoJp2::from_file_bytes(*cs);
    ASSERT_TRUE(img.ok()) << img.error().text();
    EXPECT_EQ(img->cod.mct, c.mct);
    EXPECT_EQ(img->cod.transform, c.lossless ? 1 : 0);
    EXPECT_EQ(img->cod.levels, 2);
    EXPECT_EQ(img->cod.xcb, 4);
    EXPECT_EQ(img->cod.ycb, 4);
    EXPECT_EQ(img->cod.layers, 1);
    EXPECT_FALSE(img->cod.has_precinct_sizes());
    EXPECT_EQ(img->qcd.style(), c.lossless ? 0 : 2);
    EXPECT_EQ(img->qcd.values.size(), 7u);
    EXPECT_GE(img->qcd.guard_bits(), 1);
    EXPECT_EQ(img->siz.xtsiz, 20u);
    EXPECT_EQ(img->siz.components.size(), c.comps);
    EXPECT_FALSE(img->legacy_layout);
    const std::string text(cs->begin(), cs->end());
    EXPECT_NE(text.find("made by a test"), std::string::npos);
    auto parts = img->parse_tile_parts();
    ASSERT_TRUE(parts.ok()) << parts.error().text();
    ASSERT_EQ(parts->size(), 1u);
    // The tile-part runs to the EOC marker that closes the stream.
    const size_t sot = text.find("\xFF\x90");
    const uint32_t psot = uint32_t((*cs)[sot + 6]) << 24 | uint32_t((*cs)[sot + 7]) << 16 |
                          uint32_t((*cs)[sot + 8]) << 8 | (*cs)[sot + 9];
    EXPECT_EQ(sot + psot + 2, cs->size());
    EXPECT_EQ((*cs)[cs->size() - 2], 0xFF);
    EXPECT_EQ((*cs)[cs->size() - 1], 0xD9);
  }
}

TEST(StandardCodestream, RefusesWhatItCannotCodeExactly) {
  // Sample count.
  auto wr = writer_for(4, 4, 1, j2k::CompressionMode::lossless());
  auto r = j2k::encode_standard_codestream(wr, std::vector<int32_t>(15));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::DataSizeMismatch);
  // A comment longer than a COM segment holds.
  wr.comment = std::string(70000, 'x');
  r = j2k::encode_standard_codestream(wr, std::vector<int32_t>(16));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::UnsupportedCodingParameter);
  // Reversible coding of samples too large for 32-bit coefficients.
  wr.comment.reset();
  wr.bit_depth = 32;
  wr.is_signed = true;
  std::vector<int32_t> big(16, 0);
  big[5] = INT32_MIN;
  big[6] = INT32_MAX;
  r = j2k::encode_standard_codestream(wr, big);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::ArithmeticOverflow);
  // The same depth with small values is fine.
  r = j2k::encode_standard_codestream(wr, std::vector<int32_t>(16, -5));
  EXPECT_TRUE(r.ok());
  // A quality that names no step.
  wr.bit_depth = 8;
  wr.compression = j2k::CompressionMode::lossy(std::nanf(""));
  r = j2k::encode_standard_codestream(wr, std::vector<int32_t>(16, 5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::UnsupportedCodingParameter);
  wr.compression = j2k::CompressionMode::lossless();
  wr.bit_depth = 32;
  // Unsigned 32-bit samples do not fit the 32-bit signed input.
  wr.is_signed = false;
  r = j2k::encode_standard_codestream(wr, std::vector<int32_t>(16, 5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::UnsupportedSampleFormat);
}

}  // namespace

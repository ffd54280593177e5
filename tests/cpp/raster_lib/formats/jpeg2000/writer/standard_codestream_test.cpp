// The standard codestream writer against OpenJPEG's decoder and our own
// standard decoding path: reversible streams must give back exactly the
// samples written, irreversible ones the quality asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "opj_decode.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/writer/standard_codestream.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

struct Image {
  uint32_t width = 0, height = 0;
  uint16_t components = 1;
  uint8_t bits = 8;
  bool is_signed = false;
};

// A natural-looking picture: smooth waves, an edge, and noise, each
// component shifted, within the sample range; pixel-interleaved.
std::vector<int32_t> natural_samples(const Image& im, uint32_t seed, double noise = 0.03) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  const double lo = im.is_signed ? -std::ldexp(1.0, im.bits - 1) : 0.0;
  const double span = std::ldexp(1.0, im.bits) - 1.0;
  std::vector<int32_t> out;
  out.reserve(size_t{im.width} * im.height * im.components);
  for (uint32_t y = 0; y < im.height; ++y)
    for (uint32_t x = 0; x < im.width; ++x)
      for (uint16_t c = 0; c < im.components; ++c) {
        double v = 0.5 + 0.25 * std::sin(x / (9.0 + 3 * c)) * std::cos(y / 13.0) + 0.12 * std::sin((x + 2.0 * y) / 5.0);
        if (x > im.width / 2 + y / 3) v += 0.1;
        v += noise * n(rng);
        v = std::clamp(v, 0.0, 1.0);
        out.push_back(static_cast<int32_t>(std::llround(lo + v * span)));
      }
  return out;
}

j2k::GeoJp2Writer make_writer(const Image& im, uint8_t levels, j2k::CompressionMode mode) {
  j2k::GeoJp2Writer w;
  w.width = im.width;
  w.height = im.height;
  w.components = im.components;
  w.bit_depth = im.bits;
  w.is_signed = im.is_signed;
  w.decomp_levels = levels;
  w.compression = mode;
  w.color_space = im.components == 3 ? j2k::ColorSpace::Srgb : im.components == 1 ? j2k::ColorSpace::Greyscale
                                                                                   : j2k::ColorSpace::MultiBand;
  return w;
}

std::vector<int32_t> plane_of(const std::vector<int32_t>& interleaved, uint16_t components, uint16_t c) {
  std::vector<int32_t> p;
  for (size_t i = c; i < interleaved.size(); i += components) p.push_back(interleaved[i]);
  return p;
}

// Our reader's planes: each component through its decoding path, the
// colour transform undone, samples clamped to their range.
std::vector<std::vector<int32_t>> our_decode(const std::vector<uint8_t>& codestream, const Image& im) {
  auto img = j2k::GeoJp2::from_file_bytes(codestream);
  EXPECT_TRUE(img.ok());
  if (!img) return {};
  EXPECT_FALSE(img->legacy_layout);
  auto all = img->read_all_components();
  EXPECT_TRUE(all.ok()) << all.error().text();
  if (!all) return {};
  std::vector<std::vector<int32_t>> planes;
  for (uint16_t c = 0; c < im.components; ++c) planes.push_back(plane_of(*all, im.components, c));
  return planes;
}

double psnr(const std::vector<int32_t>& a, const std::vector<int32_t>& b, uint8_t bits) {
  double se = 0.0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double peak = std::ldexp(1.0, bits) - 1.0;
  return se == 0 ? 999.0 : 10.0 * std::log10(peak * peak * a.size() / se);
}

class StandardCodestreamOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!jp2_writer_test::opj_decompress_present()) GORVEX_ORACLE_SKIP() << "opj_decompress is not installed";
  }
  gorvex_test::TempDir dir_{"jp2-writer"};
};

struct LosslessCase {
  const char* name;
  Image image;
  uint8_t levels;
};

// Reversible streams over the shapes that exercise tier 2 (empty and partial
// subbands, several code-blocks per band, deep decompositions) and the
// sample formats (colour transform, 16-bit, signed, deeper than 16 bits).
TEST_F(StandardCodestreamOracle, LosslessDecodesExactly) {
  const LosslessCase cases[] = {
      {"u8_grey", {64, 48, 1, 8, false}, 5},
      {"u8_rgb", {65, 67, 3, 8, false}, 3},
      {"u8_rgb_many_blocks", {200, 150, 3, 8, false}, 5},
      {"u8_four_bands", {40, 24, 4, 8, false}, 2},
      {"u16", {70, 33, 1, 16, false}, 2},
      {"i16", {40, 40, 1, 16, true}, 5},
      {"i16_rgb", {30, 20, 3, 16, true}, 2},
      {"i20", {33, 20, 1, 20, true}, 4},
      {"one_pixel", {1, 1, 1, 8, false}, 0},
      {"one_row", {37, 1, 1, 8, false}, 0},
      {"one_column", {1, 29, 3, 8, false}, 0},
      {"no_levels", {16, 16, 1, 8, false}, 0},
      {"deepest", {128, 130, 1, 8, false}, 7},
      {"two_wide", {2, 9, 1, 8, false}, 1},
  };
  for (const LosslessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image& im = c.image;
    const auto samples = natural_samples(im, 7, 0.2);
    const auto w = make_writer(im, c.levels, j2k::CompressionMode::lossless());
    auto cs = j2k::encode_standard_codestream(w, samples);
    ASSERT_TRUE(cs.ok()) << cs.error().text();
    const auto opj = jp2_writer_test::opj_decode(dir_.path(), c.name, *cs, im.width, im.height, im.components);
    ASSERT_TRUE(opj.has_value()) << "opj_decompress refused the stream";
    const auto ours = our_decode(*cs, im);
    ASSERT_EQ(ours.size(), im.components);
    for (uint16_t k = 0; k < im.components; ++k) {
      const auto want = plane_of(samples, im.components, k);
      EXPECT_EQ((*opj)[k], want) << "opj_decompress, component " << k;
      EXPECT_EQ(ours[k], want) << "ours, component " << k;
    }
  }
}

// The full sample range: extremes next to each other make the largest
// coefficients, which the guard bits must cover.
TEST_F(StandardCodestreamOracle, LosslessExtremesDecodeExactly) {
  for (const Image im : {Image{37, 41, 1, 8, false}, Image{37, 41, 3, 16, false}, Image{37, 41, 1, 20, true}}) {
    SCOPED_TRACE(int(im.bits));
    std::vector<int32_t> samples;
    const int64_t lo = im.is_signed ? -(int64_t{1} << (im.bits - 1)) : 0;
    const int64_t hi = im.is_signed ? (int64_t{1} << (im.bits - 1)) - 1 : (int64_t{1} << im.bits) - 1;
    for (uint32_t y = 0; y < im.height; ++y)
      for (uint32_t x = 0; x < im.width; ++x)
        for (uint16_t c = 0; c < im.components; ++c)
          samples.push_back(static_cast<int32_t>(((x + y + c) % 2) ^ ((x / 3 + c) % 2) ? hi : lo));
    const auto w = make_writer(im, 4, j2k::CompressionMode::lossless());
    auto cs = j2k::encode_standard_codestream(w, samples);
    ASSERT_TRUE(cs.ok()) << cs.error().text();
    const auto opj = jp2_writer_test::opj_decode(dir_.path(), "extremes" + std::to_string(im.bits), *cs, im.width,
                                                 im.height, im.components);
    ASSERT_TRUE(opj.has_value());
    const auto ours = our_decode(*cs, im);
    ASSERT_EQ(ours.size(), im.components);
    for (uint16_t k = 0; k < im.components; ++k) {
      EXPECT_EQ((*opj)[k], plane_of(samples, im.components, k)) << "component " << k;
      EXPECT_EQ(ours[k], plane_of(samples, im.components, k)) << "component " << k;
    }
  }
}

// Precincts smaller than the resolutions: several packets per resolution
// and component, each with its own tag trees over part of every subband.
TEST_F(StandardCodestreamOracle, SeveralPrecinctsPerResolution) {
  struct Case {
    const char* name;
    Image image;
    uint8_t levels, precinct_exp;
    bool lossless;
  };
  const Case cases[] = {
      {"precincts_rgb", {300, 200, 3, 8, false}, 3, 7, true},
      {"precincts_i16", {200, 300, 1, 16, true}, 4, 8, true},
      {"precincts_lossy", {260, 130, 1, 8, false}, 2, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image& im = c.image;
    const auto samples = natural_samples(im, 5, 0.1);
    const auto w = make_writer(im, c.levels, c.lossless ? j2k::CompressionMode::lossless()
                                                        : j2k::CompressionMode::lossy(40.0f));
    auto cs = j2k::encode_standard_codestream(w, samples, c.precinct_exp);
    ASSERT_TRUE(cs.ok()) << cs.error().text();
    auto img = j2k::GeoJp2::from_file_bytes(*cs);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->cod.precincts, std::vector<uint8_t>(c.levels + 1u, uint8_t(c.precinct_exp * 0x11)));
    const auto opj = jp2_writer_test::opj_decode(dir_.path(), c.name, *cs, im.width, im.height, im.components);
    ASSERT_TRUE(opj.has_value()) << "opj_decompress refused the stream";
    const auto ours = our_decode(*cs, im);
    ASSERT_EQ(ours.size(), im.components);
    for (uint16_t k = 0; k < im.components; ++k) {
      const auto want = plane_of(samples, im.components, k);
      if (c.lossless) {
        EXPECT_EQ((*opj)[k], want) << "component " << k;
        EXPECT_EQ(ours[k], want) << "component " << k;
      } else {
        int worst = 0;
        for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(ours[k][i] - (*opj)[k][i]));
        EXPECT_LE(worst, 1);
        EXPECT_GE(psnr(want, (*opj)[k], im.bits), 39.0);
      }
    }
  }
  // Precincts must hold whole code-blocks in every subband.
  const auto w = make_writer({16, 16, 1, 8, false}, 1, j2k::CompressionMode::lossless());
  const auto r = j2k::encode_standard_codestream(w, std::vector<int32_t>(256, 3), 6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::UnsupportedCodingParameter);
}

// Lossy coding of natural-looking pictures (the default 35 dB among them):
// the PSNR asked for, within a decibel, in OpenJPEG's decoder, and our
// decoder within a unit of it.
TEST_F(StandardCodestreamOracle, LossyMeetsQualityAndDecodersAgree) {
  struct Case {
    const char* name;
    Image image;
    uint8_t levels;
    float quality;
  };
  const Case cases[] = {
      {"rgb_35", {256, 192, 3, 8, false}, 5, 35.0f},
      {"grey_35", {256, 192, 1, 8, false}, 5, 35.0f},
      {"grey16_45", {120, 100, 1, 16, false}, 4, 45.0f},
      {"grey_odd_30", {67, 45, 1, 8, false}, 3, 30.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image& im = c.image;
    const auto samples = natural_samples(im, 11);
    const auto w = make_writer(im, c.levels, j2k::CompressionMode::lossy(c.quality));
    auto cs = j2k::encode_standard_codestream(w, samples);
    ASSERT_TRUE(cs.ok()) << cs.error().text();
    const auto opj = jp2_writer_test::opj_decode(dir_.path(), c.name, *cs, im.width, im.height, im.components);
    ASSERT_TRUE(opj.has_value()) << "opj_decompress refused the stream";
    const auto ours = our_decode(*cs, im);
    ASSERT_EQ(ours.size(), im.components);
    std::vector<int32_t> all_opj, all_in;
    for (uint16_t k = 0; k < im.components; ++k) {
      const auto want = plane_of(samples, im.components, k);
      all_opj.insert(all_opj.end(), (*opj)[k].begin(), (*opj)[k].end());
      all_in.insert(all_in.end(), want.begin(), want.end());
      int worst = 0;
      for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(ours[k][i] - (*opj)[k][i]));
      EXPECT_LE(worst, 1) << "component " << k;
    }
    const double q = psnr(all_in, all_opj, im.bits);
    RecordProperty(std::string(c.name) + "_psnr", std::to_string(q));
    EXPECT_GE(q, c.quality - 1.0);
    EXPECT_LE(q, c.quality + 3.0) << "finer than asked: the steps waste bytes";
    // Compression happened at all.
    EXPECT_LT(cs->size(), samples.size() * (im.bits > 8 ? 2 : 1) / 3);
  }
}

// Lossy coding of degenerate shapes (single pixels, rows and columns, empty
// subbands): decodable, and both decoders agree.
TEST_F(StandardCodestreamOracle, LossyDegenerateShapes) {
  const std::pair<Image, uint8_t> cases[] = {
      {{1, 1, 1, 8, false}, 0}, {{1, 1, 3, 8, false}, 0}, {{9, 1, 1, 16, true}, 0},
      {{1, 7, 3, 8, false}, 0}, {{3, 64, 3, 8, false}, 1}, {{2, 2, 1, 8, false}, 1},
  };
  int n = 0;
  for (const auto& [im, levels] : cases) {
    const std::string name = "degenerate" + std::to_string(n++);
    SCOPED_TRACE(name);
    const auto samples = natural_samples(im, 3);
    auto cs = j2k::encode_standard_codestream(make_writer(im, levels, j2k::CompressionMode::lossy(35.0f)), samples);
    ASSERT_TRUE(cs.ok()) << cs.error().text();
    const auto opj = jp2_writer_test::opj_decode(dir_.path(), name, *cs, im.width, im.height, im.components);
    ASSERT_TRUE(opj.has_value()) << "opj_decompress refused the stream";
    const auto ours = our_decode(*cs, im);
    ASSERT_EQ(ours.size(), im.components);
    for (uint16_t k = 0; k < im.components; ++k)
      for (size_t i = 0; i < ours[k].size(); ++i) ASSERT_LE(std::abs(ours[k][i] - (*opj)[k][i]), 1) << k << "/" << i;
  }
}

}  // namespace

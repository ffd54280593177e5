#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/codestream/legacy_mark.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"
#include "raster_lib/formats/jpeg2000_core/writer/sample_widening.h"
#include "support/file_io.h"
#include "support/temp_dir.h"
#include "single_block_payload.h"

namespace {

namespace core = kxraster::formats::jpeg2000_core;
using core::ColorSpace;
using core::CompressionMode;
using core::GeoJp2Writer;
using core::Jp2Error;

GeoJp2Writer legacy_writer(uint32_t width, uint32_t height, uint16_t components, ColorSpace cs) {
  GeoJp2Writer w;
  w.width = width;
  w.height = height;
  w.components = components;
  w.color_space = cs;
  w.decomp_levels = 0;
  w.layout = core::CodestreamLayout::LegacySingleBlock;
  return w;
}

struct ValidateCase {
  const char* name;
  uint32_t width, height;
  uint16_t components;
  ColorSpace cs;
  uint8_t levels;
  CompressionMode mode;
  uint64_t samples;  // UINT64_MAX: width x height x components
  std::optional<Jp2Error::Kind> kind;
  std::string text;  // display text of the error
};

class Validate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(Validate, ChecksInOrderWithExactTexts) {
  const ValidateCase& c = GetParam();
  GeoJp2Writer w;
  w.width = c.width;
  w.height = c.height;
  w.components = c.components;
  w.color_space = c.cs;
  w.decomp_levels = c.levels;
  w.compression = c.mode;
  const uint64_t n = c.samples != UINT64_MAX ? c.samples : uint64_t{c.width} * c.height * c.components;
  auto r = w.validate(n);
  if (!c.kind) {
    EXPECT_TRUE(r.ok()) << r.error().text();
    return;
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), *c.kind);
  EXPECT_EQ(r.error().text(), c.text);
}

using K = Jp2Error::Kind;
const auto kLossless = CompressionMode::lossless();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Writer, Validate,
    ::testing::Values(
        ValidateCase{"levels_beyond_short_side", 100, 7, 1, ColorSpace::Greyscale, 3, kLossless, UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: decomp_levels=3 exceeds image-supported maximum 2 for "
                     "dimensions 100x7"},
        ValidateCase{"levels_at_maximum", 100, 7, 1, ColorSpace::Greyscale, 2, kLossless, UINT64_MAX, {}, ""},
        ValidateCase{"one_pixel_no_levels", 1, 1, 1, ColorSpace::Greyscale, 0, kLossless, UINT64_MAX, {}, ""},
        ValidateCase{"one_pixel_one_level", 1, 1, 1, ColorSpace::Greyscale, 1, kLossless, UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: decomp_levels=1 exceeds image-supported maximum 0 for "
                     "dimensions 1x1"},
        ValidateCase{"greyscale_three", 8, 8, 3, ColorSpace::Greyscale, 0, kLossless, UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: Greyscale color space requires exactly 1 component (got 3)"},
        ValidateCase{"srgb_four", 8, 8, 4, ColorSpace::Srgb, 0, kLossless, UINT64_MAX, K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: Srgb color space requires exactly 3 components (got 4)"},
        ValidateCase{"ycbcr_one", 8, 8, 1, ColorSpace::YCbCr, 0, kLossless, UINT64_MAX, K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: YCbCr color space requires exactly 3 components (got 1)"},
        ValidateCase{"multiband_any", 8, 8, 7, ColorSpace::MultiBand, 3, kLossless, UINT64_MAX, {}, ""},
        ValidateCase{"lossy_zero", 8, 8, 1, ColorSpace::Greyscale, 0, CompressionMode::lossy(0.0f), UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: lossy quality_db must be finite and > 0 (got 0)"},
        ValidateCase{"lossy_negative", 8, 8, 1, ColorSpace::Greyscale, 0, CompressionMode::lossy(-1.5f), UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: lossy quality_db must be finite and > 0 (got -1.5)"},
        ValidateCase{"lossy_nan", 8, 8, 1, ColorSpace::Greyscale, 0, CompressionMode::lossy(kNaN), UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: lossy quality_db must be finite and > 0 (got NaN)"},
        ValidateCase{"lossy_inf", 8, 8, 1, ColorSpace::Greyscale, 0, CompressionMode::lossy(kInf), UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: lossy quality_db must be finite and > 0 (got inf)"},
        ValidateCase{"lossy_fraction", 8, 8, 1, ColorSpace::Greyscale, 0, CompressionMode::lossy(35.1f), UINT64_MAX,
                     {}, ""},
        ValidateCase{"lossless_ignores_quality", 8, 8, 1, ColorSpace::Greyscale, 0,
                     CompressionMode{CompressionMode::Kind::Lossless, 0.0f}, UINT64_MAX, {}, ""},
        ValidateCase{"short_samples", 2, 2, 1, ColorSpace::Greyscale, 0, kLossless, 3, K::DataSizeMismatch,
                     "Data size mismatch: expected 4 samples, got 3"},
        ValidateCase{"zero_width_first", 0, 5, 1, ColorSpace::Greyscale, 9, kLossless, 7, K::InvalidDimensions,
                     "Invalid image dimensions: 0\u00d75\u00d71"},
        ValidateCase{"zero_components", 4, 4, 0, ColorSpace::Greyscale, 0, kLossless, 0, K::InvalidDimensions,
                     "Invalid image dimensions: 4\u00d74\u00d70"},
        ValidateCase{"levels_before_colour", 4, 4, 3, ColorSpace::Greyscale, 3, kLossless, UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: decomp_levels=3 exceeds image-supported maximum 2 for "
                     "dimensions 4x4"},
        ValidateCase{"colour_before_quality", 4, 4, 2, ColorSpace::Srgb, 0, CompressionMode::lossy(0.0f), 1,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: Srgb color space requires exactly 3 components (got 2)"},
        ValidateCase{"quality_before_size", 4, 4, 1, ColorSpace::Greyscale, 0, CompressionMode::lossy(kNaN), 1,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: lossy quality_db must be finite and > 0 (got NaN)"},
        ValidateCase{"size_product_beyond_64_bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, ColorSpace::MultiBand, 0,
                     kLossless, 5, K::DataSizeMismatch,
                     "Data size mismatch: expected 18446744073709551615 samples, got 5"},
        ValidateCase{"more_components_than_siz_holds", 1, 1, 16385, ColorSpace::MultiBand, 0, kLossless, UINT64_MAX,
                     K::UnsupportedCodingParameter,
                     "Unsupported coding parameter: components=16385 exceeds the codestream maximum of 16384"},
        ValidateCase{"siz_component_limit", 1, 1, 16384, ColorSpace::MultiBand, 0, kLossless, UINT64_MAX, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Writer, RefusesCommentLongerThanOneComSegment) {
  GeoJp2Writer w = legacy_writer(2, 2, 1, ColorSpace::Greyscale);
  w.comment = std::string(core::kMaxCommentBytes, 'a');
  EXPECT_TRUE(w.validate(4).ok());
  w.comment->push_back('a');
  auto r = w.validate(4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Jp2Error::Kind::UnsupportedCodingParameter);
  EXPECT_NE(r.error().message().find("65532 bytes"), std::string::npos) << r.error().text();
}

// A comment equal to the single-block mark would make a standard file read
// as single-block streams.
TEST(Writer, RefusesTheLayoutMarkAsComment) {
  GeoJp2Writer w = legacy_writer(2, 2, 1, ColorSpace::Greyscale);
  w.comment = std::string(core::kLegacyLayoutMark);
  auto r = w.validate(4);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Jp2Error::Kind::UnsupportedCodingParameter);
  w.comment->push_back(' ');
  EXPECT_TRUE(w.validate(4).ok());
}

// A failed check creates nothing and leaves an older file as it was.
TEST(Writer, ValidationFailureTouchesNoFile) {
  gorvex_test::TempDir dir("jp2-writer");
  ASSERT_TRUE(dir.ok());
  GeoJp2Writer w = legacy_writer(4, 4, 1, ColorSpace::Greyscale);
  w.decomp_levels = 3;
  const std::vector<uint8_t> samples(16, 7);
  const std::string fresh = dir.file("fresh.jp2");
  ASSERT_FALSE(w.write_u8(fresh, samples).ok());
  EXPECT_FALSE(std::filesystem::exists(fresh));

  const std::string old = dir.write("old.jp2", "previous contents");
  ASSERT_FALSE(w.write_u8(old, samples).ok());
  EXPECT_EQ(gorvex_test::read_file(old), "previous contents");
  // Only the two names above: no temporary sibling was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Writer, FileIsReadWriteForEveryoneLessTheUmask) {
  gorvex_test::TempDir dir("jp2-writer");
  GeoJp2Writer w = legacy_writer(2, 2, 1, ColorSpace::Greyscale);
  const std::vector<uint8_t> samples(4, 1);
  const std::string path = dir.file("mode.jp2");
  ASSERT_TRUE(w.write_u8(path, samples).ok());
  const mode_t mask = ::umask(022);  // tests are single-threaded here
  ::umask(mask);
  const auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(static_cast<unsigned>(perms) & 0777u, 0666u & ~unsigned(mask));
}

struct Box {
  uint32_t type;
  std::span<const uint8_t> payload;
  size_t size;
};

// The boxes of one level (compact LBox only, as the writer makes them).
std::vector<Box> boxes_of(std::span<const uint8_t> data) {
  std::vector<Box> out;
  size_t p = 0;
  while (p + 8 <= data.size()) {
    const uint32_t len = core::load_be32(data.data() + p);
    if (len < 8 || p + len > data.size()) break;
    out.push_back({core::load_be32(data.data() + p + 4), data.subspan(p + 8, len - 8), len});
    p += len;
  }
  return out;
}

uint32_t fourcc(const char* s) { return core::load_be32(reinterpret_cast<const uint8_t*>(s)); }

std::vector<uint8_t> raw_file(const GeoJp2Writer& w, std::span<const int32_t> samples) {
  std::vector<uint8_t> out;
  auto r = w.write_raw(out, samples);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return out;
}

TEST(Writer, BoxSequenceAndJp2HeaderLayout) {
  const struct {
    ColorSpace cs;
    uint16_t components;
    uint32_t enum_cs;
  } cases[] = {{ColorSpace::Greyscale, 1, 17}, {ColorSpace::Srgb, 3, 16}, {ColorSpace::YCbCr, 3, 18},
               {ColorSpace::MultiBand, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(core::color_space_name(c.cs));
    GeoJp2Writer w = legacy_writer(5, 3, c.components, c.cs);
    w.bit_depth = 12;
    w.is_signed = true;
    w.xml = "<a/>";
    const std::vector<int32_t> samples(15 * c.components, -3);
    const std::vector<uint8_t> file = raw_file(w, samples);
    const std::vector<Box> top = boxes_of(file);
    ASSERT_EQ(top.size(), 5u);
    EXPECT_EQ(top[0].size, 12u);
    EXPECT_EQ(top[0].type, fourcc("jP  "));
    EXPECT_EQ(top[1].size, 20u);
    EXPECT_EQ(top[1].type, fourcc("ftyp"));
    EXPECT_EQ(top[2].size, 71u);
    EXPECT_EQ(top[2].type, fourcc("jp2h"));
    EXPECT_EQ(top[3].type, fourcc("xml "));
    EXPECT_EQ(std::string(top[3].payload.begin(), top[3].payload.end()), "<a/>");
    EXPECT_EQ(top[4].type, fourcc("jp2c"));
    EXPECT_EQ(top[0].size + top[1].size + top[2].size + top[3].size + top[4].size, file.size());

    const std::vector<Box> header = boxes_of(top[2].payload);
    ASSERT_EQ(header.size(), 3u);
    EXPECT_EQ(header[0].size, 22u);
    EXPECT_EQ(header[1].size, 15u);
    EXPECT_EQ(header[2].size, 26u);
    const uint8_t* ihdr = header[0].payload.data();
    EXPECT_EQ(core::load_be32(ihdr), 3u);       // height
    EXPECT_EQ(core::load_be32(ihdr + 4), 5u);   // width
    EXPECT_EQ(core::load_be16(ihdr + 8), c.components);
    EXPECT_EQ(ihdr[10], 0x8B);                  // signed, 12 bits
    EXPECT_EQ(ihdr[11], 7);
    EXPECT_EQ(ihdr[12], 0);
    EXPECT_EQ(ihdr[13], 0);
    const uint8_t* colr = header[1].payload.data();
    EXPECT_EQ(colr[0], 1);
    EXPECT_EQ(core::load_be32(colr + 3), c.enum_cs);
    // "res " holds "resc" at 72/1 both ways, exponents 0.
    const std::vector<Box> res = boxes_of(header[2].payload);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].type, fourcc("resc"));
    const std::vector<uint8_t> resc(res[0].payload.begin(), res[0].payload.end());
    EXPECT_EQ(resc, (std::vector<uint8_t>{0, 72, 0, 1, 0, 72, 0, 1, 0, 0}));
  }
}

TEST(Writer, GeoJp2BoxOnlyWithTransformOrEpsg) {
  const std::array<double, 6> gt{500000, 30, 0, 4200000, 0, -30};
  const struct {
    const char* name;
    std::optional<std::array<double, 6>> transform;
    std::optional<uint16_t> epsg;
    std::optional<double> nodata;
    bool box;
    uint16_t key;    // GeoKey naming the EPSG code; 0 for none
    uint16_t model;  // GTModelTypeGeoKey
  } cases[] = {
      {"geographic", gt, 4326, -9999.0, true, 2048, 2},
      {"projected", gt, 32633, {}, true, 3072, 1},
      {"epsg_alone", {}, 4999, {}, true, 2048, 2},
      {"transform_alone", gt, {}, 0.0, true, 0, 1},
      {"nodata_alone", {}, {}, -9999.0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GeoJp2Writer w = legacy_writer(4, 4, 1, ColorSpace::Greyscale);
    w.geo_transform = c.transform;
    w.epsg = c.epsg;
    w.nodata = c.nodata;
    const std::vector<int32_t> samples(16, 9);
    const std::vector<uint8_t> file = raw_file(w, samples);
    size_t uuids = 0;
    for (const Box& b : boxes_of(file)) uuids += b.type == fourcc("uuid");
    EXPECT_EQ(uuids, c.box ? 1u : 0u);
    auto g = core::GeoJp2::from_file_bytes(file);
    ASSERT_TRUE(g.ok()) << g.error().text();
    if (!c.box) {
      EXPECT_FALSE(g->georeferencing.has_value());
      continue;
    }
    ASSERT_TRUE(g->georeferencing.has_value());
    const auto& geo = *g->georeferencing;
    EXPECT_EQ(geo.geo_transform, c.transform);
    EXPECT_EQ(geo.nodata, c.nodata);
    EXPECT_EQ(geo.model_type, std::optional<uint16_t>(c.model));
    bool has_key = false;
    for (const auto& k : geo.geo_keys)
      if (k[0] == c.key && c.epsg) has_key = k[3] == *c.epsg;
    EXPECT_EQ(has_key, c.key != 0);
    EXPECT_EQ(geo.epsg, c.epsg);
  }
}

TEST(Writer, FloatSamplesTruncateTowardZeroAndSaturate) {
  const struct {
    double in;
    int32_t out;
  } cases[] = {{2.9, 2},           {-2.9, -2},        {-0.5, 0},
               {std::nan(""), 0},  {3e9, INT32_MAX},  {-3e9, INT32_MIN},
               {INFINITY, INT32_MAX}, {-INFINITY, INT32_MIN}, {2147483647.0, INT32_MAX}, {-2147483648.0, INT32_MIN}};
  for (const auto& c : cases) EXPECT_EQ(core::float_to_i32_truncated(c.in), c.out) << c.in;
}

TEST(Writer, SignedDepthHoldsTheExtremes) {
  const struct {
    std::vector<int32_t> samples;
    uint8_t bits;
  } cases[] = {{{}, 17},           {{1, 2}, 17},        {{65535, -65536}, 17}, {{65536}, 18},
               {{-65537}, 18},     {{INT32_MAX}, 32},   {{INT32_MIN}, 32},     {{1 << 29, -5}, 31}};
  for (const auto& c : cases) EXPECT_EQ(core::signed_bits_needed(c.samples, 17), c.bits);
  EXPECT_EQ(core::signed_bits_needed(std::vector<int32_t>{0, -1}, 1), 1);
}

// The float entry points in the single-block layout: 32-bit signed samples
// (ihdr and Ssiz 0x9F) holding the truncated values.
TEST(Writer, FloatEntryPointsInSingleBlockLayout) {
  gorvex_test::TempDir dir("jp2-writer");
  const std::vector<float> f32{2.9f, -2.9f, std::nanf(""), 7.0f};
  const std::vector<double> f64{2.9, -2.9, std::nan(""), 7.0};
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "f32" : "f64");
    GeoJp2Writer w = legacy_writer(2, 2, 1, ColorSpace::Greyscale);
    const std::string path = dir.file(which == 0 ? "f32.jp2" : "f64.jp2");
    auto r = which == 0 ? w.write_f32(path, f32) : w.write_f64(path, f64);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(w.bit_depth, 32);
    EXPECT_TRUE(w.is_signed);
    const std::vector<uint8_t> file = gorvex_test::read_bytes(path);
    auto g = core::GeoJp2::from_file_bytes(file);
    ASSERT_TRUE(g.ok()) << g.error().text();
    ASSERT_EQ(g->siz.components.size(), 1u);
    EXPECT_EQ(g->siz.components[0].ssiz, 0x9F);
    const std::vector<Box> header = boxes_of(boxes_of(file)[2].payload);
    EXPECT_EQ(header[0].payload[10], 0x9F);
    EXPECT_EQ(jp2_single_block::decode(file), (std::vector<int32_t>{2, -2, 0, 7}));
  }
}

// In the standard layout float samples get the signed depth their values
// need, at least 17 bits, declared alike in ihdr and SIZ.
TEST(Writer, FloatEntryPointsInStandardLayoutDeclareTheNeededDepth) {
  gorvex_test::TempDir dir("jp2-writer");
  const struct {
    std::vector<double> values;
    uint8_t bits;
  } cases[] = {{{1.5, -3.0, 0.0, 40000.0}, 17}, {{-65537.0, 5.0, 0.0, 0.0}, 18}, {{-300000.0, 300000.0, 7.9, 0.0}, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.bits));
    for (int which = 0; which < 2; ++which) {
      GeoJp2Writer w = legacy_writer(2, 2, 1, ColorSpace::Greyscale);
      w.layout = core::CodestreamLayout::Standard;
      const std::string path = dir.file("std.jp2");
      const std::vector<float> f32(c.values.begin(), c.values.end());
      auto r = which == 0 ? w.write_f32(path, f32) : w.write_f64(path, c.values);
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(w.bit_depth, c.bits);
      const std::vector<uint8_t> file = gorvex_test::read_bytes(path);
      auto g = core::GeoJp2::from_file_bytes(file);
      ASSERT_TRUE(g.ok()) << g.error().text();
      const uint8_t declared = static_cast<uint8_t>(0x80 | (c.bits - 1));
      EXPECT_EQ(g->siz.components.at(0).ssiz, declared);
      EXPECT_EQ(boxes_of(boxes_of(file)[2].payload)[0].payload[10], declared);
      EXPECT_FALSE(g->legacy_layout);
      auto samples = g->read_all_components();
      ASSERT_TRUE(samples.ok()) << samples.error().text();
      std::vector<int32_t> expected;
      for (double v : c.values) expected.push_back(core::float_to_i32_truncated(v));
      EXPECT_EQ(*samples, expected);
    }
  }
}

// Values that need all 32 bits have no standard-layout file any reader
// takes: refused before a file exists, lossy or lossless; the single-block
// layout stores them while their magnitudes fit its 31 bit-planes.
TEST(Writer, FloatSamplesNeedingThirtyTwoBitsStayOutOfTheStandardLayout) {
  gorvex_test::TempDir dir("jp2-writer");
  for (const double extreme : {1073741824.0, -2147483648.0}) {
    for (const bool lossless : {true, false}) {
      SCOPED_TRACE(std::to_string(extreme) + (lossless ? " lossless" : " lossy"));
      GeoJp2Writer w = legacy_writer(2, 2, 1, ColorSpace::Greyscale);
      w.layout = core::CodestreamLayout::Standard;
      w.compression = lossless ? core::CompressionMode::lossless() : core::CompressionMode::lossy(35.0f);
      const std::string path = dir.file("wide.jp2");
      auto r = w.write_f64(path, std::vector<double>{extreme, 0.0, 1.0, 2.0});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), core::Jp2Error::Kind::UnsupportedCodingParameter);
      EXPECT_NE(r.error().text().find("need 32 bits"), std::string::npos) << r.error().text();
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
  GeoJp2Writer legacy = legacy_writer(2, 2, 1, ColorSpace::Greyscale);
  legacy.compression = core::CompressionMode::lossless();
  const std::string path = dir.file("legacy.jp2");
  auto r = legacy.write_f64(path, std::vector<double>{-1073741824.0, 0.0, 1.0, 1073741824.0});
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(jp2_single_block::decode(gorvex_test::read_bytes(path)),
            (std::vector<int32_t>{-1073741824, 0, 1, 1073741824}));
}

TEST(Writer, TypedEntryPointsSetDepthAndSign) {
  gorvex_test::TempDir dir("jp2-writer");
  GeoJp2Writer w = legacy_writer(3, 1, 1, ColorSpace::Greyscale);
  const std::string path = dir.file("t.jp2");
  ASSERT_TRUE(w.write_u16(path, std::vector<uint16_t>{0, 40000, 65535}).ok());
  EXPECT_EQ(w.bit_depth, 16);
  EXPECT_FALSE(w.is_signed);
  EXPECT_EQ(jp2_single_block::decode(gorvex_test::read_bytes(path)), (std::vector<int32_t>{0, 40000, 65535}));
  ASSERT_TRUE(w.write_i16(path, std::vector<int16_t>{-32768, -1, 32767}).ok());
  EXPECT_EQ(w.bit_depth, 16);
  EXPECT_TRUE(w.is_signed);
  EXPECT_EQ(jp2_single_block::decode(gorvex_test::read_bytes(path)), (std::vector<int32_t>{-32768, -1, 32767}));
  ASSERT_TRUE(w.write_u8(path, std::vector<uint8_t>{0, 128, 255}).ok());
  EXPECT_EQ(w.bit_depth, 8);
  EXPECT_FALSE(w.is_signed);
  EXPECT_EQ(jp2_single_block::decode(gorvex_test::read_bytes(path)), (std::vector<int32_t>{0, 128, 255}));
}

TEST(Writer, UnwritablePathIsAnIoError) {
  gorvex_test::TempDir dir("jp2-writer");
  GeoJp2Writer w = legacy_writer(1, 1, 1, ColorSpace::Greyscale);
  auto r = w.write_u8(dir.file("missing/deeper/x.jp2"), std::vector<uint8_t>{1});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Jp2Error::Kind::Io);
}

}  // namespace

// GeoJp2::read_all_components: interleaving, the inverse colour transforms
// with their offsets, clamping to each component's range, the MCT trace
// switch and the memory check that comes before any large allocation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "../legacy_layout/legacy_fixture.h"
#include "raster_lib/formats/jpeg2000_core/reader/component_transform.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_memory.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using legacy_fixture::Spec;

namespace {

// Sets or clears one variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<int32_t> interleave(const std::vector<std::vector<int32_t>>& planes) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < planes[0].size(); ++i)
    for (const auto& p : planes) out.push_back(p[i]);
  return out;
}

j2k::GeoJp2 open_planes(const Spec& s, const std::vector<std::vector<int32_t>>& planes) {
  auto g = legacy_fixture::open(legacy_fixture::codestream(s, legacy_fixture::payload(s, planes)));
  EXPECT_TRUE(g.ok()) << (g.ok() ? "" : g.error().text());
  return g.ok() ? std::move(*g) : j2k::GeoJp2{};
}

}  // namespace

TEST(ReadAllComponents, InverseColourTransforms) {
  using T = j2k::ColourTransform;
  const struct {
    const char* name;
    T transform;
    std::array<int64_t, 3> offsets;
    std::vector<int32_t> in, out;
    uint8_t fraction_bits = 0;
  } cases[] = {
      // (Y, Cb, Cr) = (100, 3, -2): t = floor(1 / 4) = 0, g = 100, r = 98, b = 103.
      {"reversible", T::Reversible, {0, 0, 0}, {100, 3, -2}, {98, 100, 103}},
      {"reversible, offsets taken off and put back", T::Reversible, {128, 128, 128}, {228, 131, 126}, {226, 228, 231}},
      // floor of a negative quarter rounds down: t = floor(-3 / 4) = -1; a
      // fourth component stays as it is.
      {"reversible, negative sum", T::Reversible, {0, 0, 0}, {10, -1, -2, 7}, {9, 11, 10, 7}},
      {"irreversible, grey", T::Irreversible, {0, 0, 0}, {100, 0, 0}, {100, 100, 100}},
      // r = -14.02, g = -3.4413 + 7.1414, b = 17.72.
      {"irreversible, rounding", T::Irreversible, {0, 0, 0}, {0, 10, -10}, {-14, 4, 18}},
      {"irreversible, saturation", T::Irreversible, {0, 0, 0}, {INT32_MAX, 0, 1000}, {INT32_MAX, INT32_MAX - 714, INT32_MAX}},
      {"none", T::None, {0, 0, 0}, {100, 3, -2}, {100, 3, -2}},
      // Fraction bits kept through the transform: (Y, Cb, Cr) = (100.25,
      // 0.5, 0.25) gives r = 100.6005 -> 101, g = 99.899 -> 100, b = 101.136.
      {"irreversible with fraction bits", T::Irreversible, {128, 128, 128},
       {(128 + 100) * 256 + 64, 128 * 256 + 128, 128 * 256 + 64}, {229, 228, 229}, 8},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> v = c.in;
    j2k::inverse_component_transform(v, uint16_t(c.in.size()), c.transform, c.offsets, c.fraction_bits);
    EXPECT_EQ(v, c.out) << c.name;
  }
}

// MCT 1 follows the wavelet (T.800 G.2/G.3): reversible with 5/3, irreversible
// with 9/7, as other encoders write it; other non-zero bytes are irreversible.
TEST(ReadAllComponents, TransformChosenByMctByteAndWavelet) {
  using T = j2k::ColourTransform;
  const struct {
    uint16_t components;
    uint8_t mct, wavelet;
    T transform;
  } cases[] = {
      {3, 1, 1, T::Reversible}, {3, 1, 0, T::Irreversible}, {3, 2, 0, T::Irreversible}, {3, 2, 1, T::Irreversible},
      {4, 1, 1, T::Reversible}, {3, 0, 1, T::None},         {2, 1, 1, T::None},         {1, 2, 0, T::None},
  };
  for (const auto& c : cases) {
    j2k::GeoJp2 g;
    g.components = c.components;
    g.cod.mct = c.mct;
    g.cod.transform = c.wavelet;
    EXPECT_EQ(j2k::colour_transform_of(g), c.transform)
        << c.components << " components, MCT " << int(c.mct) << ", wavelet " << int(c.wavelet);
  }
}

TEST(ReadAllComponents, ClampRangesPerComponent) {
  j2k::GeoJp2 g;
  g.siz.components = {{0x07, 1, 1}, {0x8B, 1, 1}, {0x8F, 1, 1}, {0x87, 1, 1}, {0x9F, 1, 1}, {0x0F, 1, 1}, {0x1F, 1, 1}};
  g.bit_depth = 12;
  g.is_signed = true;
  const struct {
    uint64_t component;
    int64_t min, max;
  } cases[] = {
      {0, 0, 255},
      {1, -2048, 2047},
      // Signed 16-bit keeps its sign.
      {2, -32768, 32767},
      {3, -128, 127},
      // A signed 32-bit component keeps the whole range of its samples.
      {4, INT32_MIN, INT32_MAX},
      {5, 0, 65535},
      {6, 0, INT32_MAX},
      // Beyond the SIZ list: the image's depth and sign.
      {7, -2048, 2047},
  };
  for (const auto& c : cases) {
    const auto r = j2k::component_sample_range(g, c.component);
    EXPECT_EQ(r.min, c.min) << "component " << c.component;
    EXPECT_EQ(r.max, c.max) << "component " << c.component;
  }
  std::vector<int32_t> v = {300, -3000, 40000, -200, INT32_MIN, -1, 5000, 2000};
  const std::vector<j2k::SampleRange> ranges = {{0, 255}, {-2048, 2047}, {-32768, 32767}, {-128, 127}};
  j2k::clamp_components(v, ranges);
  EXPECT_EQ(v, (std::vector<int32_t>{255, -2048, 32767, -128, 0, -1, 5000, 127}));
}

// A legacy file whose planes went through the forward reversible transform
// reads back as the original colours; with two components the MCT byte is
// ignored; signed planes come back with their negative values.
TEST(ReadAllComponents, LegacyFilesReadBackInterleaved) {
  Spec rgb;
  rgb.components = 3;
  rgb.mct = 1;
  const auto colours = legacy_fixture::make_planes(rgb);
  // Forward RCT on the level-shifted samples; the fixture takes the shift
  // off again, so the planes carry Y, Cb and Cr plus 128.
  std::vector<std::vector<int32_t>> ycc(3);
  for (size_t i = 0; i < colours[0].size(); ++i) {
    const int32_t r = colours[0][i] - 128, g = colours[1][i] - 128, b = colours[2][i] - 128;
    const int32_t y = (r + 2 * g + b) >> 2;
    ycc[0].push_back(y + 128);
    ycc[1].push_back(b - g + 128);
    ycc[2].push_back(r - g + 128);
  }
  Spec two;
  two.components = 2;
  two.mct = 1;
  Spec signed16;
  signed16.components = 3;
  signed16.bits = 16;
  signed16.is_signed = true;
  const auto two_planes = legacy_fixture::make_planes(two);
  const auto signed_planes = legacy_fixture::make_planes(signed16);

  const struct {
    const char* name;
    Spec spec;
    std::vector<std::vector<int32_t>> coded, expected;
  } cases[] = {
      {"rgb through the reversible transform", rgb, ycc, colours},
      {"two components, transform byte ignored", two, two_planes, two_planes},
      {"signed 16-bit, three components", signed16, signed_planes, signed_planes},
  };
  for (const auto& c : cases) {
    const j2k::GeoJp2 g = open_planes(c.spec, c.coded);
    testing::internal::CaptureStderr();
    auto got = g.read_all_components();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, interleave(c.expected)) << c.name;
  }
}

TEST(ReadAllComponents, FirstFailingComponentIsReported) {
  Spec s;
  s.components = 4;
  j2k::GeoJp2 g = open_planes(s, legacy_fixture::make_planes(s));
  g.components = 6;  // two more than the payload holds
  testing::internal::CaptureStderr();
  auto r = g.read_all_components();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::InvalidCodestream);
}

// The MCT trace is a switch: on for "1" and "true" in any case only.
TEST(ReadAllComponents, MctTraceSwitch) {
  Spec s;
  s.components = 3;
  s.mct = 1;
  s.width = 3;
  s.height = 2;
  s.levels = 1;
  const auto planes = legacy_fixture::make_planes(s);
  const j2k::GeoJp2 g = open_planes(s, planes);
  for (const char* value : std::initializer_list<const char*>{"1", "true", "TRUE", "True", "yes", "0", "", nullptr}) {
    const bool on = value && (std::string(value) == "1" || std::string(value).size() == 4);
    EnvVar env("JPEG2000_DEBUG_NATIVE_MCT_HEAD", value);
    testing::internal::CaptureStderr();
    auto r = g.read_all_components();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok());
    const auto lines = [&](const std::string& tag) {
      size_t n = 0;
      for (size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(lines("[native_mct_head_pre] "), on ? 6u : 0u) << (value ? value : "unset");
    EXPECT_EQ(lines("[native_mct_head_post] "), on ? 6u : 0u) << (value ? value : "unset");
    if (on) {
      const std::string first = "[native_mct_head_pre] p=0 c0=" + std::to_string(planes[0][0]) +
                                " c1=" + std::to_string(planes[1][0]) + " c2=" + std::to_string(planes[2][0]) +
                                " mc_transform=1\n";
      EXPECT_NE(err.find(first), std::string::npos) << err;
    }
  }
}

// A header of a few hundred bytes may claim an image larger than the
// machine: the decoder refuses it before allocating instead of being killed.
TEST(ReadAllComponents, ImagesBeyondMemoryAreRefusedBeforeAllocating) {
  const j2k::Qcd q = j2k::Qcd::no_quantisation(0, 8);
  j2k::GeoJp2 probe;
  // The largest image the header checks let through (2^34 samples in all).
  probe.width = 1u << 17;
  probe.height = 1u << 16;
  probe.components = 2;
  ASSERT_GT(j2k::read_all_components_bytes(probe, 1), j2k::physical_memory_bytes())
      << "this machine could decode the image; the check is not exercised";

  std::vector<uint8_t> cs = {0xFF, 0x4F};
  j2k::Siz siz;
  siz.xsiz = siz.xtsiz = probe.width;
  siz.ysiz = siz.ytsiz = probe.height;
  siz.components.assign(2, j2k::SizComponent{7, 1, 1});
  siz.write(cs);
  j2k::Cod cod;
  cod.levels = 0;
  cod.write(cs);
  q.write(cs);
  j2k::Sot{0, 14 + 2000, 0, 1}.write(cs);
  cs.insert(cs.end(), {0xFF, 0x93});
  cs.insert(cs.end(), 2000, 0);
  cs.insert(cs.end(), {0xFF, 0xD9});
  auto g = j2k::GeoJp2::from_file_bytes(cs);
  ASSERT_TRUE(g.ok()) << g.error().text();
  for (int whole = 0; whole < 2; ++whole) {
    auto r = whole ? g->read_all_components() : g->decode_component(0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::UnsupportedCodingParameter);
    EXPECT_NE(r.error().text().find("131072x65536x2"), std::string::npos) << r.error().text();
  }

  const auto e = j2k::check_decode_memory(probe, 1001, 1000);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(),
            "Decoding a 131072x65536x2 image needs 1001 bytes, more than the 1000 bytes of memory of this machine");
  EXPECT_TRUE(j2k::check_decode_memory(probe, 1000, 1000).ok());
}

#include "raster_lib/formats/jpeg2000_core/wavelet/forward_standard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace wv = kxraster::formats::jpeg2000_core;

namespace {

struct Size {
  uint32_t w, h;
};

// Small sizes of every parity (1 x N and N x 1 included) plus blocks large
// enough to take the worker-pool path of the transforms.
std::vector<Size> sizes_to_try() {
  std::vector<Size> out;
  for (uint32_t w = 1; w <= 13; ++w)
    for (uint32_t h = 1; h <= 13; ++h) out.push_back({w, h});
  out.push_back({1, 300});
  out.push_back({300, 1});
  out.push_back({517, 301});
  out.push_back({256, 1024});
  return out;
}

uint8_t max_useful_levels(Size s) {
  uint8_t l = 0;
  for (uint32_t w = s.w, h = s.h; w > 1 || h > 1; w = (w + 1) / 2, h = (h + 1) / 2) ++l;
  return l;
}

}  // namespace

TEST(Jp2ForwardStandardWavelet, Lossless53LineCoefficients) {
  // One row, one level: low | high with mirrored neighbours and predict steps
  // that floor toward minus infinity.
  const struct { std::vector<int32_t> in, out; } cases[] = {
      {{1, 2, 3, 4}, {1, 3, 0, 1}},
      {{1, 2, 3, 4, 5}, {1, 3, 5, 0, 0}},
      {{7}, {7}},
      {{-5, 9}, {2, 14}},
      {{-3, 0, 0}, {-2, 1, 2}},
  };
  for (const auto& c : cases) {
    std::vector<int32_t> row = c.in;
    wv::fwd_dwt_53_multilevel_proper(row, static_cast<uint32_t>(row.size()), 1, 1);
    EXPECT_EQ(row, c.out);
    std::vector<int32_t> column = c.in;  // the same line as a column
    wv::fwd_dwt_53_multilevel_proper(column, 1, static_cast<uint32_t>(column.size()), 1);
    EXPECT_EQ(column, c.out);
  }
}

// The integer 5/3 steps do not commute, so an exact round trip through the
// reader's inverse (rows undone first, then columns) also pins down the
// columns-then-rows order and the band placement of every level.
TEST(Jp2ForwardStandardWavelet, Lossless53InvertsExactly) {
  std::mt19937 rng(530);
  std::uniform_int_distribution<int32_t> small(-70000, 70000);
  std::uniform_int_distribution<int32_t> full(std::numeric_limits<int32_t>::min(),
                                              std::numeric_limits<int32_t>::max());
  for (const Size s : sizes_to_try()) {
    const uint8_t top = static_cast<uint8_t>(max_useful_levels(s) + 1);
    for (uint8_t levels = 0; levels <= top; ++levels) {
      std::vector<int32_t> in(size_t{s.w} * s.h);
      const bool full_range = (s.w + s.h + levels) % 3 == 0;
      for (auto& v : in) v = full_range ? full(rng) : small(rng);
      std::vector<int32_t> buf = in;
      wv::fwd_dwt_53_multilevel_proper(buf, s.w, s.h, levels);
      if (levels == 0 || (s.w == 1 && s.h == 1)) EXPECT_EQ(buf, in);
      wv::inv_dwt_53_multilevel_proper(buf, s.w, s.h, levels);
      ASSERT_EQ(buf, in) << s.w << "x" << s.h << " levels " << int(levels);
    }
  }
}

TEST(Jp2ForwardStandardWavelet, Irreversible97InvertsWithinRounding) {
  std::mt19937 rng(970);
  std::uniform_real_distribution<double> dist(-40000.0, 40000.0);
  for (const Size s : sizes_to_try()) {
    const uint8_t top = static_cast<uint8_t>(max_useful_levels(s) + 1);
    for (uint8_t levels = 0; levels <= top; levels = static_cast<uint8_t>(levels + (s.w * s.h > 1000 ? 3 : 1))) {
      std::vector<double> in(size_t{s.w} * s.h);
      for (auto& v : in) v = dist(rng);
      std::vector<double> buf = in;
      wv::fwd_dwt_97_multilevel_proper(buf, s.w, s.h, levels);
      wv::inv_dwt_97_proper_in_place(buf, s.w, s.h, levels, 0, 0);
      for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(buf[i], in[i], 1e-6 * (1.0 + std::abs(in[i])))
            << s.w << "x" << s.h << " levels " << int(levels) << " at " << i;
    }
  }
}

// The subband normalisation the quantiser relies on: a constant block puts
// its value in LL and nothing elsewhere (low-pass gain 1), and an
// alternating line gives high-pass samples of twice its amplitude (gain 2).
TEST(Jp2ForwardStandardWavelet, BandGainsMatchTheStandardNormalisation) {
  const uint32_t w = 16, h = 12;
  {
    std::vector<int32_t> ib(w * h, 37);
    std::vector<double> fb(w * h, 37.0);
    wv::fwd_dwt_53_multilevel_proper(ib, w, h, 2);
    wv::fwd_dwt_97_multilevel_proper(fb, w, h, 2);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double want = (x < 4 && y < 3) ? 37.0 : 0.0;
        EXPECT_EQ(ib[y * w + x], static_cast<int32_t>(want)) << x << "," << y;
        EXPECT_NEAR(fb[y * w + x], want, 1e-9) << x << "," << y;
      }
  }
  {
    std::vector<int32_t> ib(w);
    std::vector<double> fb(w);
    for (uint32_t x = 0; x < w; ++x) ib[x] = (x & 1) ? -3 : 3, fb[x] = ib[x];
    wv::fwd_dwt_53_multilevel_proper(ib, w, 1, 1);
    wv::fwd_dwt_97_multilevel_proper(fb, w, 1, 1);
    for (uint32_t x = 0; x < w; ++x) {
      const int32_t want = x < w / 2 ? 0 : -6;
      EXPECT_EQ(ib[x], want) << x;
      EXPECT_NEAR(fb[x], want, 1e-9) << x;
    }
  }
}

TEST(Jp2ForwardStandardWavelet, ShortBufferIsLeftAlone) {
  std::vector<int32_t> ib{1, 2, 3};
  std::vector<double> fb{1, 2, 3};
  wv::fwd_dwt_53_multilevel_proper(ib, 2, 2, 1);
  wv::fwd_dwt_97_multilevel_proper(fb, 2, 2, 1);
  EXPECT_EQ(ib, std::vector<int32_t>({1, 2, 3}));
  EXPECT_EQ(fb, std::vector<double>({1, 2, 3}));
}

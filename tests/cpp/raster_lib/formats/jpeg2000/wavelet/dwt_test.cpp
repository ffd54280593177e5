#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/wavelet/lifting.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"

namespace wv = kxraster::formats::jpeg2000_core;

TEST(Jp2Wavelet, Forward53LineSplitsLowAndHigh) {
  const struct { std::vector<int32_t> in, out; } cases[] = {
      {{1, 2, 3, 4}, {1, 3, 0, 1}},
      {{1, 2, 3, 4, 5}, {1, 3, 5, 0, 0}},
      {{7}, {7}},
      {{-5, 9}, {2, 14}},  // mirrored neighbours: 9 - (-5 - 5) / 2, then -5 + (14 + 14 + 2) / 4
      {{-3, 0, 0}, {-2, 1, 2}},  // predict rounds toward minus infinity: 0 - (-3 + 0) >> 1 = 2
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::vector<int32_t> buf = cases[k].in;
    wv::fwd_dwt_53_multilevel(buf, static_cast<uint32_t>(buf.size()), 1, 1);
    EXPECT_EQ(buf, cases[k].out);
  }
}

// The writer's pair must be exactly invertible for every size and level count,
// full 32-bit range included (the lifting sums are formed in 64 bits and the
// steps wrap identically in both directions).
TEST(Jp2Wavelet, Legacy53RoundTripIsIdentity) {
  std::mt19937 rng(53);
  std::uniform_int_distribution<int32_t> small(-70000, 70000);
  std::uniform_int_distribution<int32_t> full(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  for (uint32_t w = 1; w <= 17; ++w)
    for (uint32_t h = 1; h <= 17; ++h)
      for (uint8_t levels = 0; levels <= 6; ++levels) {
        std::vector<int32_t> in(w * h);
        for (auto& v : in) v = (w + h) % 3 == 0 ? full(rng) : small(rng);
        std::vector<int32_t> buf = in;
        wv::fwd_dwt_53_multilevel(buf, w, h, levels);
        if (levels == 0) EXPECT_EQ(buf, in);
        wv::inv_dwt_53_multilevel(buf, w, h, levels);
        ASSERT_EQ(buf, in) << w << "x" << h << " levels " << int(levels);
      }
}

TEST(Jp2Wavelet, Legacy97RoundTripWithinOne) {
  std::mt19937 rng(97);
  std::uniform_int_distribution<int32_t> dist(-40000, 40000);
  for (uint32_t w = 1; w <= 17; ++w)
    for (uint32_t h = 1; h <= 17; ++h)
      for (uint8_t levels = 0; levels <= 6; ++levels) {
        std::vector<int32_t> in(w * h);
        for (auto& v : in) v = dist(rng);
        const std::vector<double> coeffs = wv::fwd_dwt_97_multilevel(in, w, h, levels);
        const std::vector<int32_t> out = wv::inv_dwt_97_multilevel(coeffs, w, h, levels);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
          ASSERT_LE(std::abs(int64_t(out[i]) - in[i]), 1) << w << "x" << h << " levels " << int(levels) << " at " << i;
      }
}

TEST(Jp2Wavelet, Lifting97Constants) {
  // A constant line of even length: the writer's forward gives c*K^2 on even,
  // 0 on odd positions.
  for (size_t n : {2u, 8u, 16u}) {
    std::vector<double> x(n, 10.0);
    wv::fwd_lift_97(x);
    for (size_t i = 0; i < n; ++i)
      EXPECT_NEAR(x[i], (i & 1) ? 0.0 : 10.0 * wv::kK * wv::kK, 1e-9) << n << " at " << i;
  }
  // A constant block decomposed the standard way (low-pass c, high-pass 0 at
  // every level) reconstructs to c.
  const uint32_t w = 13, h = 7;
  std::vector<double> plane(w * h, 0.0);
  uint32_t lw = w, lh = h;
  for (int l = 0; l < 3; ++l) { lw = (lw + 1) / 2; lh = (lh + 1) / 2; }
  for (uint32_t y = 0; y < lh; ++y)
    for (uint32_t x = 0; x < lw; ++x) plane[y * w + x] = 37.0;
  for (int32_t v : wv::inv_dwt_97_multilevel_proper(plane, w, h, 3)) EXPECT_EQ(v, 37);
}

TEST(Jp2Wavelet, ZeroLevels) {
  std::vector<int32_t> buf{1, -2, 3, 4, 5, 6};
  const std::vector<int32_t> in = buf;
  wv::inv_dwt_53_multilevel(buf, 3, 2, 0);
  wv::inv_dwt_53_multilevel_proper_with_origin(buf, 3, 2, 0, 1, 1);
  EXPECT_EQ(buf, in);
  EXPECT_EQ(wv::fwd_dwt_97_multilevel(in, 3, 2, 0), std::vector<double>({1, -2, 3, 4, 5, 6}));
  EXPECT_EQ(wv::inv_dwt_97_multilevel(std::vector<double>{1.5, -2.5, 0.49, 2.51, 5, 6}, 3, 2, 0),
            std::vector<int32_t>({2, -3, 0, 3, 5, 6}));
  // A buffer shorter than width x height is left alone.
  std::vector<int32_t> shorter{1, 2, 3};
  wv::inv_dwt_53_multilevel_proper(shorter, 2, 2, 1);
  EXPECT_EQ(shorter, std::vector<int32_t>({1, 2, 3}));
  EXPECT_TRUE(wv::inv_dwt_97_multilevel_proper(std::vector<double>{1, 2, 3}, 2, 2, 1).empty());
}

TEST(Jp2Wavelet, PhaseOneMerge) {
  // Origin x 1, width 3: one low-pass sample, placed at position 1.
  std::vector<int32_t> x{10, 20, 30};
  wv::interleave_with_phase(x, true);
  EXPECT_EQ(x, std::vector<int32_t>({20, 10, 30}));
  std::vector<int32_t> y{10, 20, 30};
  wv::interleave_with_phase(y, false);
  EXPECT_EQ(y, std::vector<int32_t>({10, 30, 20}));
}

// The origin-aware inverses against an independent reference written from
// the coordinate form of the standard's reconstruction (odd and even origins,
// single-sample levels, sizes that vanish at deep levels).
TEST(Jp2Wavelet, OriginAwareInversesMatchReference) {
  if (!gorvex_test::python_can_import("numpy")) GORVEX_ORACLE_SKIP() << "python3 with numpy is not available";
  struct Case { int kind; uint32_t w, h; uint8_t levels; uint32_t ox, oy; };
  std::vector<Case> cases;
  const uint32_t sizes[][2] = {{1, 1}, {1, 5}, {3, 1}, {2, 3}, {5, 5}, {8, 6}, {13, 9}, {17, 4}};
  const uint32_t origins[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 5}, {7, 2}, {101, 63}};
  for (int kind : {53, 97})
    for (const auto& s : sizes)
      for (const auto& o : origins)
        for (uint8_t levels : {uint8_t(1), uint8_t(2), uint8_t(4)}) cases.push_back({kind, s[0], s[1], levels, o[0], o[1]});

  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> idist(-500, 500);
  std::uniform_real_distribution<double> fdist(-300.0, 300.0);
  std::ostringstream input;
  input.precision(17);
  std::vector<std::vector<int32_t>> ints;
  std::vector<std::vector<double>> floats;
  for (const Case& c : cases) {
    input << c.kind << ' ' << c.w << ' ' << c.h << ' ' << int(c.levels) << ' ' << c.ox << ' ' << c.oy << '\n';
    std::vector<int32_t> iv(c.w * c.h);
    std::vector<double> fv(c.w * c.h);
    for (size_t i = 0; i < iv.size(); ++i) {
      iv[i] = idist(rng);
      fv[i] = fdist(rng);
      input << (i ? " " : "");
      if (c.kind == 53) input << iv[i]; else input << fv[i];
    }
    input << '\n';
    ints.push_back(iv);
    floats.push_back(fv);
  }
  gorvex_test::RunOptions opt;
  opt.input = input.str();
  opt.timeout_s = 120;
  const auto out = gorvex_test::run_python_script(
      gorvex_test::source_path("tests/cpp/raster_lib/formats/jpeg2000/wavelet/idwt_reference.py"), {}, opt);
  if (!out) GORVEX_ORACLE_SKIP() << "the numpy reference script failed";
  std::istringstream lines(*out);
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream vals(line);
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.w << "x" << c.h << " levels " << int(c.levels) << " origin ("
                                    << c.ox << "," << c.oy << ")");
    if (c.kind == 53) {
      std::vector<int32_t> buf = ints[k];
      wv::inv_dwt_53_multilevel_proper_with_origin(buf, c.w, c.h, c.levels, c.ox, c.oy);
      for (int32_t v : buf) {
        int64_t want = 0;
        vals >> want;
        EXPECT_EQ(v, want);
      }
    } else {
      std::vector<double> plane = floats[k];
      wv::inv_dwt_97_proper_in_place(plane, c.w, c.h, c.levels, c.ox, c.oy);
      for (double v : plane) {
        double want = 0;
        vals >> want;
        EXPECT_NEAR(v, want, 1e-9 * (1 + std::abs(want)));
      }
    }
  }
}

#include "raster_lib/formats/jpeg2000_core/writer/colour_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ct = kxraster::formats::jpeg2000_core;

namespace {

// The decoder side of the reversible transform.
void inverse_rct(int32_t y, int32_t cb, int32_t cr, int32_t& r, int32_t& g, int32_t& b) {
  const int64_t t = (int64_t{cb} + cr) >> 2;
  g = static_cast<int32_t>(y - t);
  r = cr + g;
  b = cb + g;
}

}  // namespace

TEST(Jp2ColourTransform, ReversibleKnownValues) {
  // {R, G, B} -> {Y, Cb, Cr}; Y floors toward minus infinity.
  const struct { int32_t in[3], out[3]; } cases[] = {
      {{98, 100, 103}, {100, 3, -2}},
      {{0, 0, 0}, {0, 0, 0}},
      {{-1, 0, 0}, {-1, 0, -1}},
      {{-128, 127, -128}, {-1, -255, -255}},
      {{255, 0, 255}, {127, 255, 255}},
      {{1 << 30, 1 << 30, 1 << 30}, {1 << 30, 0, 0}},  // sums beyond 32 bits
  };
  for (const auto& c : cases) {
    std::vector<int32_t> r{c.in[0]}, g{c.in[1]}, b{c.in[2]};
    ct::forward_rct(r, g, b);
    EXPECT_EQ(r[0], c.out[0]) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(g[0], c.out[1]);
    EXPECT_EQ(b[0], c.out[2]);
  }
}

// Large enough planes to be split over the worker pool; the decoder's
// inverse must give every sample back.
TEST(Jp2ColourTransform, ReversibleRoundTripsExactly) {
  const size_t n = 300 * 301;
  std::mt19937 rng(3);
  for (int32_t span : {255, 65535, 1 << 29}) {
    std::uniform_int_distribution<int32_t> d(-span, span);
    std::vector<int32_t> r(n), g(n), b(n);
    for (size_t i = 0; i < n; ++i) r[i] = d(rng), g[i] = d(rng), b[i] = d(rng);
    std::vector<int32_t> y = r, cb = g, cr = b;
    ct::forward_rct(y, cb, cr);
    for (size_t i = 0; i < n; ++i) {
      int32_t rr, gg, bb;
      inverse_rct(y[i], cb[i], cr[i], rr, gg, bb);
      ASSERT_EQ(rr, r[i]) << i;
      ASSERT_EQ(gg, g[i]) << i;
      ASSERT_EQ(bb, b[i]) << i;
    }
  }
}

TEST(Jp2ColourTransform, IrreversibleMatchesTheDecoderWithinRounding) {
  // Grey stays on the luma axis.
  std::vector<double> r{100.0}, g{100.0}, b{100.0};
  ct::forward_ict(r, g, b);
  EXPECT_NEAR(r[0], 100.0, 1e-9);
  EXPECT_NEAR(g[0], 0.0, 2e-3);
  EXPECT_NEAR(b[0], 0.0, 1e-9);
  // Pure colours against the matrix, and the decoder's inverse brings level-
  // shifted 8-bit samples back to within rounding.
  std::vector<double> pr{-128.0, 127.0, -128.0}, pg{-128.0, -128.0, 127.0}, pb{127.0, -128.0, -128.0};
  ct::forward_ict(pr, pg, pb);
  EXPECT_NEAR(pr[0], 0.299 * -128 + 0.587 * -128 + 0.114 * 127, 1e-9);
  EXPECT_NEAR(pg[1], -0.16875 * 127 - 0.33126 * -128 + 0.5 * -128, 1e-9);
  EXPECT_NEAR(pb[2], 0.5 * -128 - 0.41869 * 127 - 0.08131 * -128, 1e-9);

  const size_t n = 256 * 300;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(-128, 127);
  std::vector<double> R(n), G(n), B(n);
  for (size_t i = 0; i < n; ++i) R[i] = d(rng), G[i] = d(rng), B[i] = d(rng);
  std::vector<double> y = R, cb = G, cr = B;
  ct::forward_ict(y, cb, cr);
  for (size_t i = 0; i < n; ++i) {
    const double rr = y[i] + 1.402 * cr[i];
    const double gg = (y[i] - 0.34413 * cb[i]) - 0.71414 * cr[i];
    const double bb = y[i] + 1.772 * cb[i];
    ASSERT_EQ(std::round(rr), R[i]) << i;
    ASSERT_EQ(std::round(gg), G[i]) << i;
    ASSERT_EQ(std::round(bb), B[i]) << i;
  }
}

TEST(Jp2ColourTransform, OnlyTheCommonLengthIsTransformed) {
  std::vector<int32_t> r{98, 7}, g{100}, b{103, 9, 11};
  ct::forward_rct(r, g, b);
  EXPECT_EQ(r, std::vector<int32_t>({100, 7}));
  EXPECT_EQ(g, std::vector<int32_t>({3}));
  EXPECT_EQ(b, std::vector<int32_t>({-2, 9, 11}));
}

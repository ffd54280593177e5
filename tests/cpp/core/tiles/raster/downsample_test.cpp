#include "core/tiles/raster/downsample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gorvex::tiles::raster {
namespace {

Pixels gray(uint64_t w, uint64_t h, std::vector<uint8_t> colour, std::vector<uint8_t> alpha) {
  Pixels p;
  p.bands = 1;
  p.width = w;
  p.height = h;
  p.color = std::move(colour);
  p.alpha = std::move(alpha);
  return p;
}

struct Case {
  const char* method;
  Pixels source;
  uint64_t w, h;
  std::vector<uint8_t> colour, alpha;
};

TEST(Downsample, KernelsWeightColourByAlpha) {
  const Case cases[] = {
      // Nearest picks the source cell under each target centre.
      {"nearest", gray(4, 1, {10, 20, 30, 40}, {255, 255, 255, 0}), 2, 1, {20, 40}, {255, 0}},
      {"no such method", gray(4, 1, {10, 20, 30, 40}, {1, 2, 3, 4}), 2, 1, {20, 40}, {2, 4}},
      // Average: colour weighted by alpha, alpha = sum a^2 / sum a.
      {"average", gray(2, 2, {100, 200, 0, 50}, {255, 0, 255, 0}), 1, 1, {50}, {255}},
      {"average", gray(2, 1, {100, 200}, {100, 50}), 1, 1, {133}, {83}},
      {"average", gray(2, 2, {9, 9, 9, 9}, {0, 0, 0, 0}), 1, 1, {0}, {0}},
      // Bilinear 2 -> 1: two taps of weight 0.75; 15.5 rounds up.
      {"bilinear", gray(2, 1, {10, 21}, {255, 255}), 1, 1, {16}, {255}},
      // The transparent tap adds nothing to colour; alpha keeps the opaque value.
      {"bilinear", gray(2, 1, {10, 200}, {255, 0}), 1, 1, {10}, {255}},
      {"cubic", gray(2, 1, {10, 200}, {255, 0}), 1, 1, {10}, {255}},
      {"cubic", gray(4, 1, {0, 0, 0, 0}, {0, 0, 0, 0}), 2, 1, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.source.width) + "x" + std::to_string(c.source.height));
    const Pixels out = downsample(c.source, c.w, c.h, c.method);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.color, c.colour);
    EXPECT_EQ(out.alpha, c.alpha);
  }
}

// An opaque half of one colour next to a transparent half of another: no
// reduction may show the transparent colour, and the opaque colour stays
// exact (the weights are normalised by the alpha-weighted sum).
TEST(Downsample, TransparentPixelsNeverBleed) {
  const uint64_t w = 12, h = 10;
  Pixels rgb;
  rgb.bands = 3;
  rgb.width = w;
  rgb.height = h;
  rgb.color.assign(3 * w * h, 0);
  rgb.alpha.assign(w * h, 0);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      const bool opaque = x < 5;
      const uint8_t c[3] = {uint8_t(opaque ? 77 : 250), uint8_t(opaque ? 1 : 250), uint8_t(opaque ? 200 : 3)};
      for (int b = 0; b < 3; ++b) rgb.color[b * w * h + y * w + x] = c[b];
      rgb.alpha[y * w + x] = opaque ? 255 : 0;
    }
  for (const char* method : {"nearest", "average", "bilinear", "cubic"}) {
    for (const auto [tw, th] : {std::pair<uint64_t, uint64_t>{6, 5}, {5, 3}, {1, 1}}) {
      SCOPED_TRACE(std::string(method) + " to " + std::to_string(tw) + "x" + std::to_string(th));
      const Pixels out = downsample(rgb, tw, th, method);
      bool some_opaque = false;
      for (uint64_t i = 0; i < tw * th; ++i) {
        if (out.alpha[i] == 0) {
          // Nearest copies a pixel whole; the weighted kernels leave nothing.
          if (std::string(method) != "nearest")
            for (int b = 0; b < 3; ++b) EXPECT_EQ(out.color[b * tw * th + i], 0);
          continue;
        }
        some_opaque = true;
        EXPECT_EQ(out.color[i], 77);
        EXPECT_EQ(out.color[tw * th + i], 1);
        EXPECT_EQ(out.color[2 * tw * th + i], 200);
      }
      if (std::string(method) != "nearest") EXPECT_TRUE(some_opaque);
    }
  }
}

TEST(Downsample, SameBytesOnOneThreadAndOnMany) {
  Pixels p;
  p.bands = 3;
  p.width = 301;
  p.height = 257;
  uint32_t s = 12345;
  auto next = [&] { return uint8_t((s = s * 1103515245 + 12345) >> 16); };
  p.color.resize(3 * p.width * p.height);
  p.alpha.resize(p.width * p.height);
  for (auto& v : p.color) v = next();
  for (auto& v : p.alpha) v = next() < 40 ? 0 : next();
  kxbase::ThreadPool one(1), many(5);
  for (const char* method : {"nearest", "average", "bilinear", "cubic"}) {
    const Pixels a = downsample(one, p, 151, 129, method), b = downsample(many, p, 151, 129, method);
    EXPECT_EQ(a.color, b.color) << method;
    EXPECT_EQ(a.alpha, b.alpha) << method;
  }
}

}  // namespace
}  // namespace gorvex::tiles::raster

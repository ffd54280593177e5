#include "core/tiles/raster/zoom.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace gorvex::tiles::raster {
namespace {

struct ZoomCase {
  double pw;
  const char* strategy;
  std::optional<uint8_t> maxzoom;
  int expected;  // -1: refused
};

TEST(HighestZoom, StrategiesSwitchAtRootTwoAndExactWidthsKeepTheirZoom) {
  const double r12 = pixel_size(12);
  const ZoomCase cases[] = {
      // A width equal to R_12 (up to rounding) is zoom 12 under every strategy.
      {r12, "AUTO", {}, 12},
      {r12, "LOWER", {}, 12},
      {r12, "UPPER", {}, 12},
      {r12 * (1 - 5e-9), "UPPER", {}, 12},
      {r12 * (1 + 5e-9), "LOWER", {}, 12},
      // Between R_12 and R_11 AUTO takes the nearer level by ratio.
      {1.3 * r12, "AUTO", {}, 12},
      {1.5 * r12, "AUTO", {}, 11},
      {1.3 * r12, "LOWER", {}, 11},
      {1.5 * r12, "LOWER", {}, 11},
      {1.3 * r12, "UPPER", {}, 12},
      {1.5 * r12, "UPPER", {}, 12},
      {1.3 * r12, "anything", {}, 12},
      // Coarser than zoom 0 stays at 0, also under LOWER.
      {3 * kR0, "AUTO", {}, 0},
      {3 * kR0, "LOWER", {}, 0},
      // The finest level, and finer than it even with MAXZOOM.
      {pixel_size(24), "UPPER", {}, 24},
      {0.009, "AUTO", {}, -1},
      {0.009, "AUTO", uint8_t(5), -1},
      // MAXZOOM replaces the choice.
      {1.3 * r12, "AUTO", uint8_t(5), 5},
      {1.3 * r12, "LOWER", uint8_t(20), 20},
  };
  for (const ZoomCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.pw / r12) + " R12 " + c.strategy);
    auto z = highest_zoom(c.pw, c.strategy, c.maxzoom);
    if (c.expected < 0) {
      ASSERT_FALSE(z.ok());
      EXPECT_EQ(z.error().kind(), Error::Kind::InvalidArgument);
      EXPECT_EQ(z.error().text(), "could not find an appropriate zoom level");
    } else {
      ASSERT_TRUE(z.ok()) << z.error();
      EXPECT_EQ(*z, c.expected);
    }
  }
}

TEST(LowestZoom, OneTileAtTheBottomUnlessMinzoomSaysOtherwise) {
  struct Case {
    uint8_t z;
    uint64_t w, h;
    std::optional<uint8_t> minzoom;
    int expected;
  };
  const Case cases[] = {
      {10, 256, 256, {}, 10},    // one tile already
      {10, 257, 100, {}, 9},     // just over one tile: one more level
      {10, 100, 1024, {}, 8},
      {2, 100000, 1, {}, 0},     // more levels than zooms: stops at 0
      {10, 4096, 4096, 12, 10},  // MINZOOM above the highest zoom: one level
      {10, 4096, 4096, 3, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(lowest_zoom(c.z, c.w, c.h, c.minzoom), c.expected) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace gorvex::tiles::raster

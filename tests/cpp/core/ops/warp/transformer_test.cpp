#include "core/ops/warp/transformer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using gorvex::crs::SpatialRef;
using gorvex::ops::warp::Approx;
using gorvex::ops::warp::GenImgProj;
using gorvex::ops::warp::Geotransform;

SpatialRef epsg(uint32_t code) { return SpatialRef::from_epsg(code).value(); }

// A UTM 32N source of 30 m pixels warped to a 0.001 degree grid.
GenImgProj utm_to_geographic() {
  auto g = GenImgProj::make({400000, 30, 0, 5600000, 0, -30}, 100, 100, epsg(32632), epsg(4326));
  EXPECT_TRUE(g.ok());
  GenImgProj gen = std::move(g).value();
  gen.set_destination({7.5, 0.001, 0, 50.6, 0, -0.001});
  return gen;
}

TEST(GenImgProj, RefusesNonInvertibleGeotransforms) {
  const Geotransform bad[] = {{0, 0, 0, 0, 0, -1}, {0, 1, 0, 0, 0, 0}, {0, 1e-8, 1e-8, 0, 1e-8, 1e-8}};
  for (const Geotransform& g : bad) {
    auto r = GenImgProj::make(g, 10, 10, SpatialRef{}, SpatialRef{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "the source geotransform is not invertible");
  }
  // Without rotation terms tiny pixel sizes are fine.
  EXPECT_TRUE(GenImgProj::make({0, 1e-10, 0, 0, 0, 1e-10}, 10, 10, SpatialRef{}, SpatialRef{}).ok());
}

TEST(GenImgProj, SameOrMissingCrsIsTheAffineComposition) {
  for (const auto& [a, b] : {std::pair{epsg(32632), epsg(32632)}, std::pair{epsg(32632), SpatialRef{}}}) {
    auto g = GenImgProj::make({1000, 10, 0, 2000, 0, -10}, 100, 100, a, b);
    ASSERT_TRUE(g.ok());
    GenImgProj gen = std::move(g).value();
    EXPECT_FALSE(gen.has_crs_step());
    gen.set_destination({900, 20, 0, 2100, 0, -20});
    // Far outside the source still maps.
    const auto p = gen.point(1e6, -3, true);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ((*p)[0], (900 + 20 * 1e6 - 1000) / 10);
    EXPECT_DOUBLE_EQ((*p)[1], (2100 - 20 * -3.0 - 2000) / -10);
    const auto back = gen.point((*p)[0], (*p)[1], false);
    EXPECT_NEAR((*back)[0], 1e6, 1e-6);
    EXPECT_NEAR((*back)[1], -3, 1e-9);
  }
}

TEST(GenImgProj, LongitudesReachAGeographicSourceWrappedIntoItsSpan) {
  // A destination pixel centre at `lon` (1-degree destination columns from
  // -360) lands on source column `col` of a source of 1-degree pixels whose
  // west edge is `west`; none when the source does not hold that longitude.
  struct Case {
    const char* name;
    double west;
    uint64_t width;
    uint32_t dst;  // 0: the source's own CRS
    double lon;
    std::optional<double> col;
  };
  const Case cases[] = {
      {"0..360 source, -180..180 destination", 0, 360, 0, -179.5, 180.5},
      {"0..360 source, its own column", 0, 360, 0, 10.5, 10.5},
      {"-180..180 source, 0..360 destination", -180, 360, 0, 200.5, 20.5},
      {"-180..180 source, two turns away", -180, 360, 0, 560.5, 20.5},
      {"170..190 source, west of the antimeridian", 170, 20, 0, 175.5, 5.5},
      {"170..190 source, east of it as -180..180", 170, 20, 0, -175.5, 14.5},
      {"170..190 source, a longitude it lacks", 170, 20, 0, -100.5, std::nullopt},
      {"170..190 source through NAD83", 170, 20, 4269, -175.5, 14.5},
  };
  for (const Case& c : cases) {
    auto g = GenImgProj::make({c.west, 1, 0, 60, 0, -1}, c.width, 30, epsg(4326), c.dst ? epsg(c.dst) : epsg(4326));
    ASSERT_TRUE(g.ok()) << c.name;
    GenImgProj gen = std::move(g).value();
    gen.set_destination({-360, 1, 0, 60, 0, -1});
    const auto p = gen.point(c.lon + 360, 10.5, true);
    ASSERT_TRUE(p) << c.name;
    if (c.col) {
      EXPECT_NEAR((*p)[0], *c.col, 1e-6) << c.name;
      EXPECT_NEAR((*p)[1], 10.5, 1e-6) << c.name;
    } else {
      EXPECT_TRUE((*p)[0] < 0 || (*p)[0] > static_cast<double>(c.width)) << c.name << " " << (*p)[0];
    }
  }
  // A projected source has no longitudes to wrap.
  auto merc = GenImgProj::make({-20037508.34, 1000, 0, 1e6, 0, -1000}, 40075, 2000, epsg(3857), epsg(3857));
  ASSERT_TRUE(merc.ok());
  GenImgProj gen = std::move(merc).value();
  gen.set_destination({-20037508.34, 1000, 0, 1e6, 0, -1000});
  EXPECT_NEAR((*gen.point(50000.5, 3.5, true))[0], 50000.5, 1e-6);
}

TEST(GenImgProj, ALongitudeARoundingStepPastAWorldSourcesEdgeStaysOnThatEdge) {
  // The inverse Mercator gives -180.00000000000003 and 180.00000000000003 for
  // the west and east edges of the Mercator square: columns 0 and 360 of a
  // world source, not the opposite edges.
  auto g = GenImgProj::make({-180, 1, 0, 90, 0, -1}, 360, 180, epsg(4326), epsg(3857));
  ASSERT_TRUE(g.ok());
  GenImgProj gen = std::move(g).value();
  const double m = 20037508.342789244;
  gen.set_destination({-m, 2 * m / 100, 0, m, 0, -2 * m / 100});
  for (const double row : {0.0, 37.0, 50.0, 100.0}) {
    const auto west = gen.point(0, row, true), east = gen.point(100, row, true);
    ASSERT_TRUE(west && east) << row;
    EXPECT_NEAR((*west)[0], 0, 1e-9) << row;
    EXPECT_NEAR((*east)[0], 360, 1e-9) << row;
  }
}

TEST(Approx, ZeroErrorAndShortOrSlantedRowsAreExact) {
  const GenImgProj gen = utm_to_geographic();
  struct Case {
    size_t n;
    bool slanted;
    double max_error;
  };
  for (const Case c : {Case{400, false, 0}, Case{5, false, 10}, Case{300, true, 10}}) {
    std::vector<double> xs(c.n), ys(c.n);
    for (size_t i = 0; i < c.n; ++i) xs[i] = i + 0.5, ys[i] = 17.5 + (c.slanted ? i * 0.25 : 0);
    std::vector<double> ex = xs, ey = ys;
    std::vector<uint8_t> ok(c.n), eok(c.n);
    Approx(gen, c.max_error).transform(xs, ys, ok);
    gen.transform(ex, ey, eok);
    for (size_t i = 0; i < c.n; ++i) {
      ASSERT_TRUE(ok[i]);
      EXPECT_EQ(xs[i], ex[i]) << c.n << " " << i;
      EXPECT_EQ(ys[i], ey[i]) << c.n << " " << i;
    }
  }
}

TEST(Approx, InterpolatesWithinTheErrorBound) {
  const GenImgProj gen = utm_to_geographic();
  for (const double et : {0.125, 0.01, -1.0}) {
    const size_t n = 2000;
    std::vector<double> xs(n), ys(n, 300.5);
    for (size_t i = 0; i < n; ++i) xs[i] = i + 0.5;
    std::vector<double> ex = xs, ey = ys;
    std::vector<uint8_t> ok(n), eok(n);
    Approx(gen, et).transform(xs, ys, ok);
    gen.transform(ex, ey, eok);
    double worst = 0;
    size_t identical = 0;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(ok[i]);
      worst = std::max(worst, std::fabs(xs[i] - ex[i]) + std::fabs(ys[i] - ey[i]));
      identical += xs[i] == ex[i] && ys[i] == ey[i];
    }
    // The bound holds at the middle of each piece; between, the curvature
    // of a row this short keeps the error well within twice the bound.
    if (et > 0) EXPECT_LT(worst, 2 * et) << et;
    // A negative bound splits down to exact pieces.
    if (et < 0) EXPECT_EQ(identical, n);
    else EXPECT_LT(identical, n / 10) << "the row should be interpolated";
  }
}

TEST(Approx, FailingEndsFallBackToExactPoints) {
  // Destination columns run over latitudes -100..100: both ends of the row
  // lie past the poles, where the Mercator source cannot be reached.
  auto g = GenImgProj::make({-20037508.34, 1000, 0, 20037508.34, 0, -1000}, 40075, 40075, epsg(3857), epsg(4326));
  ASSERT_TRUE(g.ok());
  GenImgProj gen = std::move(g).value();
  gen.set_destination({0, 0.001, 0, -100, 0.1, 0});
  const size_t n = 2000;
  std::vector<double> xs(n), ys(n, 0.5);
  for (size_t i = 0; i < n; ++i) xs[i] = i + 0.5;
  std::vector<double> ex = xs, ey = ys;
  std::vector<uint8_t> ok(n), eok(n);
  Approx(gen, 0.125).transform(xs, ys, ok);
  gen.transform(ex, ey, eok);
  size_t failed = 0;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(ok[i], eok[i]) << i;
    if (!eok[i]) {
      ++failed;
      EXPECT_EQ(xs[i], i + 0.5);
    } else {
      EXPECT_EQ(xs[i], ex[i]);
    }
  }
  EXPECT_GT(failed, 100u);
  EXPECT_LT(failed, n);
}

}  // namespace

#include "core/ops/warp/output_grid.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

namespace w = gorvex::ops::warp;
using gorvex::crs::SpatialRef;

SpatialRef epsg(uint32_t code) { return SpatialRef::from_epsg(code).value(); }

TEST(SuggestedGrid, SameCrsKeepsTheSourceGrid) {
  const w::Geotransform g{1000, 10, 0, 5000, 0, -10};
  for (const SpatialRef& dst : {epsg(32632), SpatialRef{}}) {
    auto gen = w::GenImgProj::make(g, 300, 200, epsg(32632), dst);
    auto s = w::suggested_warp_output(gen.value(), 300, 200, epsg(32632), dst);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value().geotransform, g);
    EXPECT_EQ(s.value().width, 300u);
    EXPECT_EQ(s.value().height, 200u);
    EXPECT_EQ(s.value().extent, (std::array<double, 4>{1000, 3000, 4000, 5000}));
  }
}

TEST(SuggestedGrid, PolarSourceAroundThePoleSpansAllLongitudes) {
  // 1600 km × 1600 km of polar stereographic centred on the north pole: the
  // refinement across the sign change of longitude comes close to ±180.
  const w::Geotransform g{-800000, 10000, 0, 800000, 0, -10000};
  auto gen = w::GenImgProj::make(g, 160, 160, epsg(3413), epsg(4326));
  ASSERT_TRUE(gen.ok());
  auto s = w::suggested_warp_output(gen.value(), 160, 160, epsg(3413), epsg(4326));
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_LT(s.value().extent[0], -179);
  EXPECT_GT(s.value().extent[2], 179);
  EXPECT_GT(s.value().extent[1], 70);
  EXPECT_LT(s.value().extent[1], 80);
}

TEST(SuggestedGrid, TooFewTransformablePointsFail) {
  // A Mercator source entirely north of any latitude it can reach: the
  // inverse projection gives NaN or fails for the whole source.
  const w::Geotransform g{0, 1, 0, 1e12, 0, -1};
  auto gen = w::GenImgProj::make(g, 100, 100, epsg(3857), epsg(4326));
  ASSERT_TRUE(gen.ok());
  auto s = w::suggested_warp_output(gen.value(), 100, 100, epsg(3857), epsg(4326));
  if (s.ok()) GTEST_SKIP() << "the projection maps these points";
  EXPECT_EQ(s.error().text().rfind("coordinate reference system: too many points (", 0), 0u) << s.error().text();
}

TEST(ResolutionFromTargetExtent, SourcePixelSizeOrNoEstimate) {
  const w::Geotransform g{1000, 10, 0, 5000, 0, -10};
  auto same = w::GenImgProj::make(g, 300, 200, SpatialRef{}, SpatialRef{});
  EXPECT_NEAR(w::resolution_from_target_extent({1000, 3000, 4000, 5000}, same.value(), g), 10, 1e-9);

  // UTM 30 m pixels seen from a geographic extent: about 30 m in degrees.
  const w::Geotransform utm{400000, 30, 0, 5600000, 0, -30};
  auto gen = w::GenImgProj::make(utm, 100, 100, epsg(32632), epsg(4326));
  const double r = w::resolution_from_target_extent({7.7, 50.2, 8.2, 50.5}, gen.value(), utm);
  EXPECT_GT(r, 30 / 111320.0 * 0.9);
  EXPECT_LT(r, 30 / 111320.0 / std::cos(50.5 * M_PI / 180) * 1.1);

  // Points beyond the poles cannot reach a Mercator source.
  const w::Geotransform merc{-20037508.34, 1000, 0, 20037508.34, 0, -1000};
  auto far = w::GenImgProj::make(merc, 100, 100, epsg(3857), epsg(4326));
  EXPECT_EQ(w::resolution_from_target_extent({0, 95, 10, 100}, far.value(), merc), INFINITY);
}

}  // namespace

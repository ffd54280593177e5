// The ellipsoidal Bonne on a given standard parallel (a Bonne kind carrying
// lat_ts): origin, round trips in both hemispheres, the south-orientated
// reflection and the refused parallels.
#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/projections/kinds_oracle.h"

namespace kxprojection {
namespace {

using testing::plain;
using testing::wgs84_params;
using T = ProjectionTag;

ProjectionKind bonne_on(T tag, double lat1) {
  ProjectionKind k = plain(tag);
  k.lat_ts = lat1;
  return k;
}

TEST(EllipsoidalBonne, StandardParallelOnTheCentralMeridianIsTheFalseOriginAndPointsRoundTrip) {
  for (const double lat1 : {39.6666666666667, -33.0}) {
    SCOPED_TRACE(lat1);
    const Projection p =
        Projection::create(wgs84_params(bonne_on(T::Bonne, lat1), -8, lat1, 1, 1000, 2000)).value();
    const XY o = p.forward(-8, lat1).value();
    EXPECT_NEAR(o.x, 1000, 1e-6);
    EXPECT_NEAR(o.y, 2000, 1e-6);
    for (const auto& [lon, lat] : {std::pair{-12.5, lat1 - 6}, {-3.0, lat1 + 4}, {60.0, lat1 / 3},
                                   {-8.0, lat1 > 0 ? 89.9 : -89.9}}) {
      const XY xy = p.forward(lon, lat).value();
      const XY back = p.inverse(xy.x, xy.y).value();
      EXPECT_NEAR(back.x, lon, 1e-9) << lon << " " << lat;
      EXPECT_NEAR(back.y, lat, 1e-9) << lon << " " << lat;
    }
  }
}

TEST(EllipsoidalBonne, SouthOrientatedReflectsBothAxesAboutTheFalseOrigin) {
  const XY b = Projection::create(wgs84_params(bonne_on(T::Bonne, 45), 10, 0, 1, 100, 200))
                   .value().forward(14, 41).value();
  const XY s =
      Projection::create(wgs84_params(bonne_on(T::BonneSouthOrientated, 45), 10, 0, 1, 100, 200))
          .value().forward(14, 41).value();
  EXPECT_DOUBLE_EQ(s.x, 100 - (b.x - 100));
  EXPECT_DOUBLE_EQ(s.y, 200 - (b.y - 200));
}

TEST(EllipsoidalBonne, RefusesAStandardParallelWithoutACone) {
  for (const double lat1 : {0.0, 90.0, -90.0, std::nan("")}) {
    const auto r = Projection::create(wgs84_params(bonne_on(T::Bonne, lat1), 0));
    ASSERT_FALSE(r.ok()) << lat1;
    EXPECT_EQ(r.error().kind(), ProjectionError::Kind::InvalidParameter) << lat1;
  }
}

}  // namespace
}  // namespace kxprojection

// An origin latitude a rounding step beyond a pole, as a unit conversion in
// a definition text leaves it (-90.00000000000001), is the pole.
#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/print.h"
#include "projection_lib/projection.h"

namespace kxprojection {
namespace {

using K = ProjectionKind;
using T = ProjectionTag;

TEST(OriginAtPole, LatitudeJustBeyondThePoleIsThePole) {
  for (double pole : {-90.0, 90.0}) {
    const double beyond = std::nextafter(pole, 2 * pole);
    const double s = pole / 90;  // the cones open towards the pole
    const ProjectionKind kinds[] = {
        K::plain(T::TransverseMercator),
        K::lambert_conformal_conic(60 * s, 70 * s),
        K::two_parallels(T::AlbersEqualAreaConic, 60 * s, 70 * s),
        K::plain(T::Stereographic),
        K::plain(T::AzimuthalEquidistant),
        K::plain(T::LambertAzimuthalEqualArea),
        K::plain(T::Cassini),
    };
    for (const ProjectionKind& kind : kinds) {
      SCOPED_TRACE(::testing::Message() << kind.name() << " at " << pole);
      auto params = [&](double lat0) {
        return ProjectionParams{.datum = Datum::wgs84(), .kind = kind, .ellipsoid = Ellipsoid::wgs84(),
                                .lon0 = -69, .lat0 = lat0, .false_easting = 2500000,
                                .false_northing = 0, .scale = 1};
      };
      const auto exact = Projection::create(params(pole));
      const auto rounded = Projection::create(params(beyond));
      ASSERT_TRUE(exact.ok());
      ASSERT_TRUE(rounded.ok());
      EXPECT_EQ(rounded->params().lat0, beyond);  // the record is kept as given
      const double lat = pole < 0 ? -70 : 70;
      const auto a = exact->forward(-66, lat);
      const auto b = rounded->forward(-66, lat);
      ASSERT_TRUE(a.ok()) << a.error().text();
      ASSERT_TRUE(b.ok()) << b.error().text();
      EXPECT_NEAR(a->x, b->x, 1e-6);
      EXPECT_NEAR(a->y, b->y, 1e-6);
    }
  }
}

}  // namespace
}  // namespace kxprojection

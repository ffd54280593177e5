// Mollweide's auxiliary angle near the poles, where Newton's method on
// 2θ + sin 2θ = π sin φ loses its derivative.
#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/print.h"
#include "projection_lib/projection.h"

namespace kxprojection {
namespace {

// Expected values solved with mpmath at 50 digits on a sphere of radius
// 6371000 m, longitude 170° from the central meridian.
TEST(Mollweide, ForwardIsExactUpToThePoles) {
  const Projection p = Projection::create(ProjectionParams{.datum = Datum::wgs84(),
                                                           .kind = ProjectionKind::plain(ProjectionTag::Mollweide),
                                                           .ellipsoid = Ellipsoid::sphere(6371000),
                                                           .lon0 = 0,
                                                           .lat0 = 0,
                                                           .false_easting = 0,
                                                           .false_northing = 0,
                                                           .scale = 1})
                           .value();
  struct Row {
    double lat, x, y, tol;
  };
  const Row rows[] = {
      {60, 11013249.421003094, 6869064.0458958164, 1e-6},
      {89.99, 56135.875523659847, 9009905.5922611956, 1e-6},
      {89.9999, 2605.5993609745467, 9009954.5002824072, 1e-6},
      {89.9999999, 26.055992638975559, 9009954.6058684289, 1e-6},
      {89.99999999, 5.6135913151577397, 9009954.6058784984, 1e-6},
      {90, 0, 9009954.605878988, 1e-6},
  };
  for (const Row& r : rows) {
    for (double sign : {1.0, -1.0}) {
      SCOPED_TRACE(sign * r.lat);
      const auto xy = p.forward(170, sign * r.lat);
      ASSERT_TRUE(xy.ok()) << xy.error().text();
      EXPECT_NEAR(xy->x, r.x, r.tol);
      EXPECT_NEAR(xy->y, sign * r.y, r.tol);
    }
  }
}

}  // namespace
}  // namespace kxprojection

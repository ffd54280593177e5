// The transverse Mercator across its whole domain: far from the central
// meridian (where the inverse leaves its short series for the library
// calls), at the poles, across the antimeridian, and on bad latitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "projection_lib/print.h"
#include "projection_lib/projection.h"

namespace kxprojection {
namespace {

constexpr double kDeg = 3.141592653589793 / 180;

Projection tm(const Ellipsoid& ell, double lon0, double lat0) {
  return Projection::create(ProjectionParams{.datum = Datum::wgs84(),
                                             .kind = ProjectionKind::plain(ProjectionTag::TransverseMercator),
                                             .ellipsoid = ell,
                                             .lon0 = lon0,
                                             .lat0 = lat0,
                                             .false_easting = 500000,
                                             .false_northing = 0,
                                             .scale = 0.9996})
      .value();
}

// Points anywhere within 35° of the central meridian, and up to 89° from
// it beyond 75° of latitude, come back to 0.1 µm on the ground: on an
// ellipsoid, on a sphere, and on a body flatter than the earth (the exact
// conformal-latitude path). Beyond about 4000 km from the central meridian near the equator
// Krüger's series themselves part, so no finer claim is made there.
TEST(TransverseMercatorDomain, RoundTripsAcrossTheSeriesDomain) {
  const Ellipsoid bodies[] = {Ellipsoid::wgs84(), Ellipsoid::sphere(6371000),
                              Ellipsoid::from_a_inv_f("flat", 6378137, 150)};
  std::vector<XY> offsets;  // (Δλ, φ)
  for (double dl : {0.0, 1.0, 12.0, 35.0}) {
    for (double lat : {-89.9, -60.0, -20.0, -0.5, 0.0, 3.0, 45.0, 75.0, 89.99}) offsets.push_back({dl, lat});
  }
  for (double dl : {60.0, 80.0, 89.0}) {
    for (double lat : {75.0, -89.99}) offsets.push_back({dl, lat});
  }
  for (const Ellipsoid& ell : bodies) {
    SCOPED_TRACE(ell.e2);
    const Projection p = tm(ell, -60, 10);
    for (const XY off : offsets) {
      for (double sign : {-1.0, 1.0}) {
        const double lon = -60 + sign * off.x, lat = off.y;
        SCOPED_TRACE(::testing::Message() << lon << ", " << lat);
        const XY xy = p.forward(lon, lat).value();
        const XY back = p.inverse(xy.x, xy.y).value();
        // The miss on the ground, in metres (a degree is about 111 km).
        const double miss = 111320 * std::hypot((back.x - lon) * std::cos(lat * kDeg), back.y - lat);
        EXPECT_LT(miss, 1e-7);
      }
    }
  }
}

// The poles map onto the central meridian from any longitude, and the
// inverse of a pole returns the pole.
TEST(TransverseMercatorDomain, PolesLieOnTheCentralMeridian) {
  const Projection p = tm(Ellipsoid::wgs84(), 15, 0);
  const XY north = p.forward(15, 90).value();
  EXPECT_NEAR(north.x, 500000, 1e-6);
  for (double lon : {-100.0, 40.0, 170.0}) {
    const XY xy = p.forward(lon, 90).value();
    EXPECT_NEAR(xy.x, north.x, 1e-6);
    EXPECT_NEAR(xy.y, north.y, 1e-6);
  }
  EXPECT_NEAR(p.inverse(north.x, north.y).value().y, 90, 1e-12);
  const XY south = p.forward(15, -90).value();
  EXPECT_NEAR(south.y, -north.y, 1e-6);
}

// Zone 60 straddles the antimeridian: a point east of 180° is given as a
// negative longitude, projects as the same point written past 180°, and
// comes back as the negative longitude.
TEST(TransverseMercatorDomain, ZoneAcrossTheAntimeridianReturnsLongitudesInRange) {
  const Projection p = tm(Ellipsoid::wgs84(), 177, 0);
  for (const XY ll : {XY{-178.5, -40}, XY{-179.999, 10}, XY{178, 60}, XY{180, 0}}) {
    SCOPED_TRACE(::testing::Message() << ll.x << ", " << ll.y);
    const XY a = p.forward(ll.x, ll.y).value();
    const XY b = p.forward(ll.x + 360, ll.y).value();
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
    const XY back = p.inverse(a.x, a.y).value();
    EXPECT_NEAR(std::remainder(back.x - ll.x, 360), 0, 1e-9);  // 180 may come back as -180
    EXPECT_GE(back.x, -180);
    EXPECT_LE(back.x, 180);
  }
  EXPECT_GT(p.forward(-178.5, 0).value().x, 500000);  // east of the central meridian
}

TEST(TransverseMercatorDomain, RefusesLatitudesBeyondThePolesAndHugeLongitudes) {
  const Projection p = tm(Ellipsoid::wgs84(), 15, 0);
  for (const XY ll : {XY{15, 90.001}, XY{15, -95}, XY{15, 1e300}, XY{1e300, 45}, XY{-1e300, 0}}) {
    SCOPED_TRACE(::testing::Message() << ll.x << ", " << ll.y);
    const auto r = p.forward(ll.x, ll.y);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ProjectionError::Kind::OutOfBounds);
  }
  // A rounding step past the pole is the pole.
  EXPECT_NEAR(p.forward(15, 90 + 1e-12).value().y, p.forward(15, 90).value().y, 1e-6);
}

}  // namespace
}  // namespace kxprojection

#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include <cmath>

#include "projection_lib/oracle.h"
#include "projection_lib/projection.h"

namespace kxprojection {
namespace {

ProjectionParams tm_params(ProjectionKind kind, const Ellipsoid& ell, double lon0, double lat0,
                           double k0, double fe, double fn) {
  return ProjectionParams{.datum = Datum::wgs84(),
                          .kind = kind,
                          .ellipsoid = ell,
                          .lon0 = lon0,
                          .lat0 = lat0,
                          .false_easting = fe,
                          .false_northing = fn,
                          .scale = k0};
}

Projection utm33() {
  return Projection::create(tm_params(ProjectionKind::utm(33, false), Ellipsoid::wgs84(), 15, 0,
                                      0.9996, 500000, 0))
      .value();
}

TEST(TransverseMercator, UtmCentralMeridianOnEquatorIsTheFalseOriginExactly) {
  const Projection p = utm33();
  const XY xy = p.forward(15, 0).value();
  EXPECT_EQ(xy.x, 500000.0);
  EXPECT_EQ(xy.y, 0.0);
  const XY back = p.inverse(500000, 0).value();
  EXPECT_EQ(back.x, 15.0);
  EXPECT_EQ(back.y, 0.0);
}

// A 10 × 10 grid within ±3° of the central meridian from 80° S to 84° N,
// against pyproj's EPSG:32633, and the round trip of every point.
TEST(TransverseMercator, UtmZone33AgreesWithPyprojToAMillimetreAndRoundTrips) {
  const auto cases = testing::oracle_cases("utm33");
  ASSERT_EQ(cases.size(), 100u) << "oracle file missing or incomplete";
  const Projection p = utm33();
  for (const auto& c : cases) {
    const double lon = c.numbers[0], lat = c.numbers[1];
    SCOPED_TRACE(::testing::Message() << lon << ", " << lat);
    const XY xy = p.forward(lon, lat).value();
    EXPECT_NEAR(xy.x, c.numbers[2], 1e-3);
    EXPECT_NEAR(xy.y, c.numbers[3], 1e-3);
    const XY back = p.inverse(xy.x, xy.y).value();
    EXPECT_NEAR(back.x, lon, 1e-9);
    EXPECT_NEAR(back.y, lat, 1e-9);
  }
}

// A national grid reaching 6.5° from its central meridian, with a non-zero
// origin latitude and a negative false northing (British National Grid).
TEST(TransverseMercator, WideZoneWithOriginLatitudeAgreesWithPyproj) {
  const auto cases = testing::oracle_cases("tmwide");
  ASSERT_FALSE(cases.empty());
  const auto airy = *Ellipsoid::from_name("Airy 1830");
  const Projection p = Projection::create(tm_params(ProjectionKind::plain(ProjectionTag::TransverseMercator),
                                                    airy, -2, 49, 0.9996012717, 400000, -100000))
                           .value();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numbers[0] << ", " << c.numbers[1]);
    const XY xy = p.forward(c.numbers[0], c.numbers[1]).value();
    // pyproj builds Airy's e2 from the inverse flattening; the stored e2
    // differs by 2.4e-10, worth well under a millimetre here.
    EXPECT_NEAR(xy.x, c.numbers[2], 1e-3);
    EXPECT_NEAR(xy.y, c.numbers[3], 1e-3);
    const XY back = p.inverse(xy.x, xy.y).value();
    EXPECT_NEAR(back.x, c.numbers[0], 1e-9);
    EXPECT_NEAR(back.y, c.numbers[1], 1e-9);
  }
  // The natural origin maps to the false origin.
  const XY origin = p.forward(-2, 49).value();
  EXPECT_EQ(origin.x, 400000.0);
  EXPECT_EQ(origin.y, -100000.0);
}

TEST(TransverseMercator, SouthernZoneWithFalseNorthingAgreesWithPyproj) {
  const auto cases = testing::oracle_cases("utm33s");
  ASSERT_FALSE(cases.empty());
  const Projection p = Projection::create(tm_params(ProjectionKind::utm(33, true), Ellipsoid::wgs84(),
                                                    15, 0, 0.9996, 500000, 10000000))
                           .value();
  for (const auto& c : cases) {
    const XY xy = p.forward(c.numbers[0], c.numbers[1]).value();
    EXPECT_NEAR(xy.x, c.numbers[2], 1e-3);
    EXPECT_NEAR(xy.y, c.numbers[3], 1e-3);
  }
}

// On a sphere the series reduce to the closed form of the spherical
// transverse Mercator: x = k0·R·atanh(cos φ sin Δλ), y = k0·R·(atan2(tan φ, cos Δλ) − φ0).
TEST(TransverseMercator, SphereMatchesTheClosedForm) {
  const double r = 6371000, k0 = 0.9996, lat0 = 10;
  const Projection p = Projection::create(tm_params(ProjectionKind::plain(ProjectionTag::TransverseMercator),
                                                    Ellipsoid::sphere(r), 0, lat0, k0, 0, 0))
                           .value();
  const double deg = 3.141592653589793 / 180;
  for (const XY ll : {XY{0, 10}, XY{5, 50}, XY{-20, -35}, XY{40, 70}}) {
    const double phi = ll.y * deg, dl = ll.x * deg;
    const XY xy = p.forward(ll.x, ll.y).value();
    EXPECT_NEAR(xy.x, k0 * r * std::atanh(std::cos(phi) * std::sin(dl)), 1e-6);
    EXPECT_NEAR(xy.y, k0 * r * (std::atan2(std::tan(phi), std::cos(dl)) - lat0 * deg), 1e-6);
    const XY back = p.inverse(xy.x, xy.y).value();
    EXPECT_NEAR(back.x, ll.x, 1e-12);
    EXPECT_NEAR(back.y, ll.y, 1e-12);
  }
}

TEST(TransverseMercator, UtmPayloadChangesNothing) {
  const auto plain = Projection::create(tm_params(ProjectionKind::plain(ProjectionTag::TransverseMercator),
                                                  Ellipsoid::wgs84(), 15, 0, 0.9996, 500000, 0))
                         .value();
  const auto utm = Projection::create(tm_params(ProjectionKind::utm(60, true), Ellipsoid::wgs84(), 15,
                                                0, 0.9996, 500000, 0))
                       .value();
  for (double lon : {12.5, 15.0, 17.9}) {
    EXPECT_EQ(plain.forward(lon, 47.3).value(), utm.forward(lon, 47.3).value());
  }
}

TEST(TransverseMercator, SouthOrientatedReflectsAboutTheFalseOrigin) {
  const double fe = 25000, fn = -40000;
  const auto ell = *Ellipsoid::from_name("Clarke 1880 (RGS)");
  const auto tm = Projection::create(tm_params(ProjectionKind::plain(ProjectionTag::TransverseMercator),
                                               ell, 21, 0, 1, fe, fn))
                      .value();
  const auto so = Projection::create(
                      tm_params(ProjectionKind::plain(ProjectionTag::TransverseMercatorSouthOrientated),
                                ell, 21, 0, 1, fe, fn))
                      .value();
  for (const XY ll : {XY{20.1, -25.3}, XY{22.4, -33.9}, XY{21, 0}}) {
    const XY a = tm.forward(ll.x, ll.y).value();
    const XY b = so.forward(ll.x, ll.y).value();
    EXPECT_EQ(b.x, fe - (a.x - fe));
    EXPECT_EQ(b.y, fn - (a.y - fn));
    const XY back = so.inverse(b.x, b.y).value();
    const XY back_tm = tm.inverse(a.x, a.y).value();
    EXPECT_EQ(back, back_tm);
  }
}

TEST(Cassini, AgreesWithPyprojAndIgnoresScale) {
  const auto cases = testing::oracle_cases("cass");
  ASSERT_FALSE(cases.empty());
  const auto bessel = *Ellipsoid::from_name("Bessel 1841");
  const auto p = Projection::create(tm_params(ProjectionKind::plain(ProjectionTag::Cassini), bessel,
                                              13.5, 52.4, 1, 40000, 10000))
                     .value();
  const auto scaled = Projection::create(tm_params(ProjectionKind::plain(ProjectionTag::Cassini),
                                                   bessel, 13.5, 52.4, 0.5, 40000, 10000))
                          .value();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.numbers[0] << ", " << c.numbers[1]);
    const XY xy = p.forward(c.numbers[0], c.numbers[1]).value();
    EXPECT_NEAR(xy.x, c.numbers[2], 1e-3);
    EXPECT_NEAR(xy.y, c.numbers[3], 1e-3);
    EXPECT_EQ(xy, scaled.forward(c.numbers[0], c.numbers[1]).value());
    const XY back = p.inverse(xy.x, xy.y).value();
    EXPECT_NEAR(back.x, c.numbers[0], 1e-8);
    EXPECT_NEAR(back.y, c.numbers[1], 1e-8);
  }
}

// Far-off, polar and huge inputs give numbers or a clean error, never a
// hang; non-finite input is refused before any formula runs.
TEST(TransverseMercator, DegenerateInputsTerminate) {
  const Projection p = utm33();
  auto finite_or_error = [](const ProjResult<XY>& r) {
    if (!r.ok()) return r.error().kind() == ProjectionError::Kind::OutOfBounds;
    return std::isfinite(r->x) && std::isfinite(r->y);
  };
  for (const XY ll : {XY{195, 0}, XY{15, 90}, XY{15, -90}, XY{1e300, 45}, XY{15, 1e300}}) {
    EXPECT_TRUE(finite_or_error(p.forward(ll.x, ll.y))) << ll.x << ", " << ll.y;
  }
  for (const XY xy : {XY{1e300, 0}, XY{0, 1e300}, XY{-1e300, -1e300}, XY{5e7, 0}}) {
    EXPECT_TRUE(finite_or_error(p.inverse(xy.x, xy.y))) << xy.x << ", " << xy.y;
  }
  const auto overflow = p.inverse(1e300, 0);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().message(), "coordinate (1e300, 0) has no finite result");
  const auto nan = p.forward(NAN, 0);
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().kind(), ProjectionError::Kind::OutOfBounds);
  EXPECT_FALSE(p.inverse(0, INFINITY).ok());
}

}  // namespace
}  // namespace kxprojection

// Behaviour of the projection kinds at their edges: poles, domain limits,
// construction errors, degenerate parameters and hostile input.
#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "projection_lib/projections/kinds_oracle.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "projection_lib/projections/special_kinds.h"

namespace kxprojection {
namespace {

using testing::kTestSphere;
using testing::plain;
using testing::sphere_params;
using testing::wgs84_params;
using T = ProjectionTag;
using K = ProjectionKind;
using Kind = ProjectionError::Kind;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180;

Projection make(const ProjectionParams& p) {
  auto r = Projection::create(p);
  EXPECT_TRUE(r.ok()) << r.error().debug();
  return std::move(r).value();
}

// One parameter record per kind of the projection files tested here, with
// payloads that construct.
std::vector<ProjectionParams> every_kind() {
  std::vector<ProjectionParams> out;
  for (int t = 0; t < kProjectionKindCount; ++t) {
    const auto tag = static_cast<ProjectionTag>(t);
    ProjectionKind k = testing::special_purpose_kind(tag).value_or(plain(tag));
    double lat0 = 10, scale = 1;
    switch (tag) {
      // Kinds of the transverse Mercator family and Web Mercator live elsewhere.
      case T::Geographic: case T::Geocentric: case T::Vertical: case T::WebMercator:
      case T::TransverseMercator: case T::TransverseMercatorSouthOrientated: case T::Utm: case T::Cassini:
        continue;
      case T::Geostationary: k = K::geostationary(35785831, false); lat0 = 0; break;
      case T::LambertConformalConic: k = K::lambert_conformal_conic(20, 40); break;
      case T::AlbersEqualAreaConic: case T::Euler: case T::Tissot: case T::MurdochI: case T::MurdochII:
      case T::MurdochIII: case T::PerspectiveConic: case T::VitkovskyI: case T::EquidistantConic:
        k = K::two_parallels(tag, 20, 40); lat0 = 30; break;
      case T::Laborde: k = K::laborde(18.9); break;
      case T::TwoPointEquidistant: k = K::two_point_equidistant(-10, 0, 20, 30); break;
      case T::HotineObliqueMercator: k = K::hotine_oblique_mercator(30, std::nullopt); break;
      case T::CentralConic: case T::Loximuthal: k = K::one_parallel(tag, 30); break;
      case T::Lagrange: k = K::lagrange(10, 2); break;
      case T::PolarStereographic: k = K::polar_stereographic(true, 70); lat0 = 90; break;
      case T::CylindricalEqualArea: case T::Equirectangular: k = K::with_lat_ts(tag, 30); break;
      case T::Krovak: lat0 = 49.5; scale = 0.9999; break;
      case T::UrmaevFlatPolarSinusoidal: case T::UrmaevV: k.n = 0.8; k.q = 1; k.azimuth = 2; break;
      default: break;
    }
    out.push_back(wgs84_params(k, 15, lat0, scale, 1000, 2000));
  }
  return out;
}

// Infinite, NaN and absurdly large coordinates are refused in both
// directions by every kind, without looping (the suite would time out).
TEST(ProjectionKinds, RefuseNonFiniteAndHugeInput) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const XY bad[] = {{inf, 10}, {10, -inf}, {nan, 10}, {10, nan}, {1e300, 10}, {10, 1e300}, {-1e300, -1e300}};
  for (const auto& params : every_kind()) {
    SCOPED_TRACE(std::string(params.kind.name()));
    const Projection p = make(params);
    for (const XY& v : bad) {
      const auto f = p.forward(v.x, v.y);
      ASSERT_FALSE(f.ok()) << "forward " << v.x << ", " << v.y;
      EXPECT_EQ(f.error().kind(), Kind::OutOfBounds);
      const auto i = p.inverse(v.x, v.y);
      ASSERT_FALSE(i.ok()) << "inverse " << v.x << ", " << v.y;
      EXPECT_EQ(i.error().kind(), Kind::OutOfBounds);
    }
  }
}

// Every kind maps a point near its centre and back.
TEST(ProjectionKinds, EveryKindRoundTripsAPointNearItsCentre) {
  for (const auto& params : every_kind()) {
    SCOPED_TRACE(std::string(params.kind.name()));
    const Projection p = make(params);
    // The regional maps with a centre of their own are tried near it.
    const std::optional<XY> centre = testing::fixed_centre(params.kind.tag);
    const double lon = centre ? centre->x + 2 : 17;
    const double lat = centre                                       ? centre->y + 2
                       : params.kind.tag == T::PolarStereographic ? 80
                       : params.kind.tag == T::Krovak             ? 50
                                                                  : 12;
    const auto xy = p.forward(lon, lat);
    ASSERT_TRUE(xy.ok()) << xy.error().debug();
    const auto back = p.inverse(xy->x, xy->y);
    ASSERT_TRUE(back.ok()) << back.error().debug();
    // The Landsat track's forward and inverse iterate the satellite's
    // longitude to 1e-7 (as PROJ does, whose points they reproduce).
    const double tol = params.kind.tag == T::SpaceObliqueMercatorLandsat ? 1e-6 : 1e-9;
    EXPECT_NEAR(back->x, lon, tol);
    EXPECT_NEAR(back->y, lat, tol);
  }
}

struct ErrorCase {
  const char* name;
  ProjectionParams params;
  XY point;
  bool inverse;
  Kind kind;
  const char* text;  // message, or nullptr for ConvergenceFailure
};

TEST(ProjectionKinds, DomainErrors) {
  const ErrorCase cases[] = {
      {"mercator pole", wgs84_params(plain(T::Mercator), 0), {10, 90}, false, Kind::OutOfBounds,
       "latitude ±90° is a singularity for Mercator"},
      {"miller beyond pole", sphere_params(plain(T::MillerCylindrical), 0), {10, -90.0000001}, false,
       Kind::OutOfBounds, "latitude outside valid range [-90, 90]"},
      {"gall beyond pole", sphere_params(plain(T::GallStereographic), 0), {10, 90.0000001}, false,
       Kind::OutOfBounds, "latitude outside valid range [-90, 90]"},
      {"lcc beyond pole", wgs84_params(K::lambert_conformal_conic(33, 45), 0, 40), {0, 90.001}, false,
       Kind::OutOfBounds, "latitude out of range"},
      {"bonne beyond pole", sphere_params(plain(T::Bonne), 0), {0, 90.0000001}, false, Kind::OutOfBounds,
       "latitude outside valid range [-90, 90]"},
      {"cea beyond pole", sphere_params(K::with_lat_ts(T::CylindricalEqualArea, 0), 0), {0, kTestSphere * 1.001},
       true, Kind::OutOfBounds, "Cylindrical Equal Area inverse outside valid domain"},
      {"cea ellipsoid beyond pole", wgs84_params(K::with_lat_ts(T::CylindricalEqualArea, 0), 0), {0, 6.4e6},
       true, Kind::OutOfBounds, "Cylindrical Equal Area inverse outside valid domain"},
      {"ortho far side", sphere_params(plain(T::Orthographic), 0, 0), {91, 0}, false, Kind::OutOfBounds,
       "point is on the far side of the globe"},
      {"ortho outside disk", sphere_params(plain(T::Orthographic), 0, 0), {kTestSphere * 1.0001, 0}, true,
       Kind::OutOfBounds, "point outside orthographic projection bounds"},
      {"gnomonic horizon", sphere_params(plain(T::Gnomonic), 0, 0), {90, 0}, false, Kind::OutOfBounds,
       "point is on or beyond the gnomonic horizon"},
      {"geos beyond horizon", wgs84_params(K::geostationary(35785831, false), 0), {90, 0}, false,
       Kind::OutOfBounds, "point is outside geostationary visible hemisphere"},
      {"geos off disk", wgs84_params(K::geostationary(35785831, false), 0), {6e6, 0}, true, Kind::OutOfBounds,
       "projected point is outside geostationary domain"},
      {"omerc line pole", sphere_params(K::hotine_oblique_mercator(90, std::nullopt), 0, 0), {0, 90}, false,
       Kind::OutOfBounds, "latitude reaches oblique Mercator singularity"},
      {"laea antipode", wgs84_params(plain(T::LambertAzimuthalEqualArea), 10, 52), {-170, -52}, false,
       Kind::OutOfBounds, "point is the antipode of the projection centre"},
      {"aitoff outside", sphere_params(plain(T::Aitoff), 0), {4 * kTestSphere, 0}, true, Kind::ConvergenceFailure,
       nullptr},
      {"wintri latitude", sphere_params(plain(T::WinkelTripel), 0), {0, 91}, false, Kind::OutOfBounds,
       "latitude outside valid range [-90, 90]"},
      {"vandg disk", sphere_params(plain(T::VanDerGrinten), 0), {(kPi + 1e-9) * kTestSphere, 0}, true,
       Kind::OutOfBounds, "point outside Van der Grinten valid world disk"},
      {"hammer outside", sphere_params(plain(T::Hammer), 0), {0, 2.1 * kTestSphere}, true, Kind::OutOfBounds,
       "point outside Hammer projection bounds"},
      {"putp4p latitude", sphere_params(plain(T::PutninsP4p), 0), {0, 90.5}, false, Kind::OutOfBounds,
       "latitude outside valid range [-90, 90]"},
      {"eckert ii domain", sphere_params(plain(T::EckertII), 0), {0, 2 * 1.4472025091165353 * kTestSphere}, true,
       Kind::OutOfBounds, "coordinate outside Eckert II inverse domain"},
      {"wagner iv longitude", sphere_params(plain(T::WagnerIV), 0), {3.2 * 0.8630951398862577 * kTestSphere, 0},
       true, Kind::OutOfBounds, "coordinate outside Wagner IV inverse domain"},
      {"tobmerc pole", sphere_params(plain(T::ToblerMercator), 0), {0, 89.99999999999}, false, Kind::OutOfBounds,
       "Tobler-Mercator is undefined at the poles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Projection p = make(c.params);
    const auto r = c.inverse ? p.inverse(c.point.x, c.point.y) : p.forward(c.point.x, c.point.y);
    ASSERT_FALSE(r.ok()) << r->x << ", " << r->y;
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().debug();
    if (c.text) EXPECT_EQ(r.error().message(), c.text);
  }
}

struct ConstructionCase {
  const char* name;
  ProjectionParams params;
  const char* param;
};

TEST(ProjectionKinds, ConstructionErrors) {
  const ConstructionCase cases[] = {
      {"albers symmetric parallels", wgs84_params(K::two_parallels(T::AlbersEqualAreaConic, 30, -30), 0),
       "lat1/lat2"},
      {"albers sphere symmetric", sphere_params(K::two_parallels(T::AlbersEqualAreaConic, -40, 40), 0),
       "lat1/lat2"},
      {"euler equal parallels", sphere_params(K::two_parallels(T::Euler, 30, 30), 0), "lat1/lat2"},
      {"central conic equator", sphere_params(K::one_parallel(T::CentralConic, 0), 0), "lat1"},
      {"lagrange w", sphere_params(K::lagrange(0, 0), 0), "w"},
      {"hotine pole", sphere_params(K::hotine_oblique_mercator(30, std::nullopt), 0, 90), "oblique_mercator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = Projection::create(c.params);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Kind::InvalidParameter);
    EXPECT_EQ(r.error().message(), c.param);
  }
}

// The Krovak example of the EPSG guidance (Bessel 1841, S-JTSK), in the
// north-orientated axes: easting and northing are the negated westing and
// southing.
TEST(Krovak, ReproducesTheEpsgExample) {
  const Projection p = make(testing::make_params(plain(T::Krovak), *Ellipsoid::from_name("Bessel 1841"),
                                                 24.8333333333333, 49.5, 0.9999));
  const double lon = 16 + 50 / 60.0 + 59.179 / 3600, lat = 50 + 12 / 60.0 + 32.442 / 3600;
  const XY xy = p.forward(lon, lat).value();
  EXPECT_NEAR(xy.x, -568991.00, 0.01);
  EXPECT_NEAR(xy.y, -1050538.63, 0.01);
  const XY back = p.inverse(xy.x, xy.y).value();
  EXPECT_NEAR(back.y * kDeg, lat * kDeg, 1e-15);
  EXPECT_NEAR(back.x, lon, 1e-9);
}

// The cone constants belong to Bessel 1841, so the projection runs on
// Bessel whatever ellipsoid the parameters name; the reference values are
// pyproj's for +ellps=WGS84 (equal to its +ellps=bessel ones).
TEST(Krovak, ProjectsOnBesselWhateverTheEllipsoid) {
  struct Case {
    double lon, lat, x, y;
  };
  const Case cases[] = {{14.4, 50.1, -42941.800747, -1092133.977847},
                        {17.1, 48.1, 156356.706955, -1312576.329674},
                        {12.5, 51.0, -175639.200591, -989273.392585}};
  for (const Ellipsoid& ell : {Ellipsoid::wgs84(), *Ellipsoid::from_name("GRS80"), Ellipsoid::sphere(6371000)}) {
    SCOPED_TRACE(std::string(ell.name));
    const Projection p = make(testing::make_params(plain(T::Krovak), ell, 15, 49.5, 0.9999));
    for (const Case& c : cases) {
      const XY xy = p.forward(c.lon, c.lat).value();
      EXPECT_NEAR(xy.x, c.x, 1e-3);
      EXPECT_NEAR(xy.y, c.y, 1e-3);
      const XY back = p.inverse(c.x, c.y).value();
      EXPECT_NEAR(back.x, c.lon, 1e-9);
      EXPECT_NEAR(back.y, c.lat, 1e-9);
    }
  }
}

// The oblique Mercator through (0°, 0°) along the equator is Mercator.
TEST(HotineObliqueMercator, EquatorialLineIsMercatorAndCentreIsFalseOrigin) {
  const double k0 = 0.9996;
  const Projection p = make(sphere_params(K::hotine_oblique_mercator(90, std::nullopt), 0, 0, k0, 10, 20));
  for (const XY ll : {XY{0, 0}, XY{10, 20}, XY{-30, -60}}) {
    const XY xy = p.forward(ll.x, ll.y).value();
    EXPECT_NEAR(xy.x, 10 + kTestSphere * k0 * ll.x * kDeg, 1e-6);
    EXPECT_NEAR(xy.y, 20 + kTestSphere * k0 * std::log(std::tan(kPi / 4 + ll.y * kDeg / 2)), 1e-6);
  }
  const Projection rso = make(wgs84_params(K::hotine_oblique_mercator(323.0257964666, 323.1301023611), 102.25, 4,
                                           0.99984, 804671, 0));
  const XY c = rso.forward(102.25, 4).value();
  EXPECT_NEAR(c.x, 804671, 1e-6);
  EXPECT_NEAR(c.y, 0, 1e-6);
}

TEST(PolarStereographic, LatitudeOfTrueScaleSignAndPoleLimit) {
  const auto north = [](std::optional<double> ts, double k) {
    return make(wgs84_params(K::polar_stereographic(true, ts), 0, 90, k, 2e6, 2e6));
  };
  const XY a = north(71, 1).forward(30, 75).value();
  const XY b = north(-71, 0.5).forward(30, 75).value();  // sign and scale ignored
  EXPECT_EQ(a, b);
  // True scale at the pole is the pole form with unit scale, not a collapse.
  const XY pole_ts = north(90, 1).forward(30, 75).value();
  const XY pole_k = north(std::nullopt, 1).forward(30, 75).value();
  EXPECT_NEAR(pole_ts.x, pole_k.x, 1e-6);
  EXPECT_NEAR(pole_ts.y, pole_k.y, 1e-6);
  EXPECT_GT(std::hypot(pole_ts.x - 2e6, pole_ts.y - 2e6), 1e6);
  const XY origin = north(70, 1).inverse(2e6, 2e6).value();
  EXPECT_EQ(origin.y, 90);
}

// Stereographic at a polar centre is the polar stereographic with its scale
// at the pole; both stereographic kinds put the centre at the false origin.
TEST(Stereographic, PolarAspectAndCentre) {
  const XY s = make(wgs84_params(plain(T::Stereographic), -45, 90, 0.994, 2e6, 2e6)).forward(10, 70).value();
  const XY ps = make(wgs84_params(K::polar_stereographic(true, std::nullopt), -45, 90, 0.994, 2e6, 2e6))
                    .forward(10, 70)
                    .value();
  EXPECT_NEAR(s.x, ps.x, 1e-9);
  EXPECT_NEAR(s.y, ps.y, 1e-9);
  for (T tag : {T::Stereographic, T::ObliqueStereographic}) {
    const XY c = make(wgs84_params(plain(tag), 5, 52, 0.9999, 155000, 463000)).forward(5, 52).value();
    EXPECT_NEAR(c.x, 155000, 1e-6);
    EXPECT_NEAR(c.y, 463000, 1e-6);
  }
}

// The false origin of an azimuthal projection inverts to its centre, with
// the central meridian as the longitude also at a polar centre.
TEST(AzimuthalProjections, FalseOriginInvertsToTheCentre) {
  const T tags[] = {T::LambertAzimuthalEqualArea, T::AzimuthalEquidistant, T::Stereographic,
                    T::ObliqueStereographic, T::Orthographic, T::Gnomonic};
  for (T tag : tags) {
    for (double lat0 : {90.0, -90.0, 40.0}) {
      SCOPED_TRACE(::testing::Message() << projection_kind_name(tag) << " lat0 " << lat0);
      for (const auto& params :
           {wgs84_params(plain(tag), 25, lat0, 1, 500, 700), sphere_params(plain(tag), 25, lat0, 1, 500, 700)}) {
        const XY c = make(params).inverse(500, 700).value();
        EXPECT_NEAR(c.x, 25, 1e-9);
        EXPECT_NEAR(c.y, lat0, 1e-9);
      }
    }
  }
}

TEST(ConicProjections, OneParallelLimitsAndSouthernCones) {
  // LCC without a second parallel equals the one with lat2 = lat1.
  const XY one = make(wgs84_params(K::lambert_conformal_conic(40, std::nullopt), 0, 40)).forward(5, 45).value();
  const XY same = make(wgs84_params(K::lambert_conformal_conic(40, 40), 0, 40)).forward(5, 45).value();
  EXPECT_EQ(one, same);
  // The north pole is accepted by LCC and lies on the cone's apex.
  const XY apex = make(wgs84_params(K::lambert_conformal_conic(33, 45), 0, 40)).forward(70, 90).value();
  EXPECT_TRUE(std::isfinite(apex.x) && std::isfinite(apex.y));
  // Albers with equal parallels on a sphere is finite and round trips.
  const Projection albers = make(sphere_params(K::two_parallels(T::AlbersEqualAreaConic, 40, 40), 0, 30));
  const XY xy = albers.forward(20, 50).value();
  EXPECT_TRUE(std::isfinite(xy.x) && std::isfinite(xy.y));
  const XY back = albers.inverse(xy.x, xy.y).value();
  EXPECT_NEAR(back.x, 20, 1e-9);
  EXPECT_NEAR(back.y, 50, 1e-9);
  // The south-orientated Bonne reflects both axes about the false origin.
  const XY b = make(sphere_params(plain(T::Bonne), 10, 0, 1, 100, 200)).forward(30, 60).value();
  const XY s = make(sphere_params(plain(T::BonneSouthOrientated), 10, 0, 1, 100, 200)).forward(30, 60).value();
  EXPECT_NEAR(s.x, 100 - (b.x - 100), 1e-9);
  EXPECT_NEAR(s.y, 200 - (b.y - 200), 1e-9);
}

TEST(CylindricalEqualArea, NamedCasesAreTheFamilyWithFixedParallels) {
  const std::pair<T, double> named[] = {{T::GallPeters, 45}, {T::Behrmann, 30}, {T::HoboDyer, 37.5}};
  for (const auto& [tag, ts] : named) {
    const XY a = make(wgs84_params(plain(tag), 5)).forward(100, 60).value();
    const XY b = make(wgs84_params(K::with_lat_ts(T::CylindricalEqualArea, ts), 5)).forward(100, 60).value();
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
  }
  // The sphere's pole inverts to 90° exactly.
  const Projection cea = make(sphere_params(K::with_lat_ts(T::CylindricalEqualArea, 0), 0));
  EXPECT_EQ(cea.inverse(0, kTestSphere).value().y, 90);
}

TEST(TwoPointEquidistant, ControlPointsLieOnTheXAxis) {
  const Projection p = make(sphere_params(K::two_point_equidistant(-73, 40, 2, 48), 0, 0, 1, 10, 20));
  const auto unit = [](double lon, double lat) {
    return std::array<double, 3>{std::cos(lat * kDeg) * std::cos(lon * kDeg),
                                 std::cos(lat * kDeg) * std::sin(lon * kDeg), std::sin(lat * kDeg)};
  };
  const auto u1 = unit(-73, 40), u2 = unit(2, 48);
  const double d = std::acos(u1[0] * u2[0] + u1[1] * u2[1] + u1[2] * u2[2]);
  const XY a = p.forward(-73, 40).value(), b = p.forward(2, 48).value();
  EXPECT_NEAR(a.x, 10 - kTestSphere * d / 2, 1e-6);
  EXPECT_NEAR(b.x, 10 + kTestSphere * d / 2, 1e-6);
  EXPECT_NEAR(a.y, 20, 1e-6);
  EXPECT_NEAR(b.y, 20, 1e-6);
  // North of the great circle from the first to the second point: y > FN.
  EXPECT_GT(p.forward(-30, 70).value().y, 20);
}

// Points at and near the poles, where several world projections need care.
TEST(WorldProjections, PolesAndPolarLines) {
  const auto sphere = [](ProjectionKind k) { return make(sphere_params(k, 0)); };
  // Eckert IV: the forward of the pole is the end of the polar line.
  const XY e4 = sphere(plain(T::EckertIV)).forward(100, 90).value();
  EXPECT_NEAR(e4.y, 1.3265004281770023 * kTestSphere, 1e-6);
  EXPECT_NEAR(sphere(plain(T::EckertIV)).inverse(e4.x, e4.y).value().y, 90, 1e-9);
  // Natural Earth: the polar line inverts to the pole, with its longitude.
  const Projection ne = sphere(plain(T::NaturalEarth));
  const XY pole = ne.forward(120, 90).value();
  const XY back = ne.inverse(pole.x, pole.y).value();
  EXPECT_NEAR(back.x, 120, 1e-9);
  EXPECT_NEAR(back.y, 90, 1e-9);
  EXPECT_NEAR(ne.inverse(ne.forward(-60, -90).value().x, -3 * kTestSphere).value().y, -90, 1e-9);
  // Van der Grinten converges where y ≥ π/2 as well.
  const Projection vdg = sphere(plain(T::VanDerGrinten));
  for (const XY ll : {XY{170, 80}, XY{0, 75}, XY{-120, -85}, XY{40, 89.5}}) {
    SCOPED_TRACE(::testing::Message() << ll.x << ", " << ll.y);
    const XY xy = vdg.forward(ll.x, ll.y).value();
    const auto ll2 = vdg.inverse(xy.x, xy.y);
    ASSERT_TRUE(ll2.ok()) << ll2.error().debug();
    EXPECT_NEAR(ll2->x, ll.x, 1e-9);
    EXPECT_NEAR(ll2->y, ll.y, 1e-9);
  }
  // Lagrange puts the poles at (FE, FN ± 2R).
  const XY lagr = sphere(K::lagrange(10, 2)).forward(50, -90).value();
  EXPECT_EQ(lagr, (XY{0, -2 * kTestSphere}));
  // Mollweide at the pole: y = √2 R.
  EXPECT_NEAR(sphere(plain(T::Mollweide)).forward(10, 90).value().y, std::sqrt(2.0) * kTestSphere, 1e-6);
}

// Kinds whose formulas are this library's own (no outside oracle): the
// stated closed forms at sample points.
TEST(WorldProjections, ClosedFormsOfKindsWithoutAnOracle) {
  const double r = kTestSphere;
  const double lam = 50 * kDeg, phi = 30 * kDeg;
  const XY w6 = make(sphere_params(plain(T::WagnerVI), 0)).forward(50, 30).value();
  EXPECT_NEAR(w6.x, 0.94745 * r * lam * std::sqrt(1 - 3 * (phi / kPi) * (phi / kPi)), 1e-6);
  EXPECT_NEAR(w6.y, 0.94745 * r * phi, 1e-6);
  // Robinson at a table row: X and Y of the 30° row, as the table holds them
  // (single precision), from the upper row's cubic.
  const XY rob = make(sphere_params(plain(T::Robinson), 0)).forward(50, 30).value();
  EXPECT_NEAR(rob.x, 0.8487 * r * lam * static_cast<double>(0.96f), 1e-6);
  EXPECT_NEAR(rob.y, 1.3523 * r * static_cast<double>(0.372f), 1e-6);
  // The pole takes the polar row, and between the last rows the cubic
  // bends above the chord (the Y column flattens towards the pole).
  const XY pole = make(sphere_params(plain(T::Robinson), 0)).forward(90, 90).value();
  EXPECT_NEAR(pole.x, 0.8487 * r * (90 * kDeg) * static_cast<double>(0.5322f), 1e-6);
  EXPECT_NEAR(pole.y, 1.3523 * r, 1e-6);
  const XY rob2 = make(sphere_params(plain(T::Robinson), 0)).forward(0, 87.5).value();
  EXPECT_GT(rob2.y, 1.3523 * r * (0.9761 + 1.0) / 2);
  EXPECT_LT(rob2.y, 1.3523 * r);
  // Tissot: n = sin σ, ρc = n / cos δ + cos δ / n (σ, δ the half-sum and
  // half-difference of the parallels), ρ = ρc − φ and
  // ρ0 = √((ρc − 2 sin φ0)/n).
  const double s = 45 * kDeg, n = std::sin(s), cd = std::cos(15 * kDeg), rho_c = n / cd + cd / n;
  const XY ti = make(sphere_params(K::two_parallels(T::Tissot, 30, 60), 0, 40)).forward(50, 30).value();
  const double rho = rho_c - phi, rho0 = std::sqrt((rho_c - 2 * std::sin(40 * kDeg)) / n);
  EXPECT_NEAR(ti.x, r * rho * std::sin(n * lam), 1e-6);
  EXPECT_NEAR(ti.y, r * (rho0 - rho * std::cos(n * lam)), 1e-6);
}

// Equal-area kinds keep areas: the Jacobian of the unit-sphere map equals
// cos φ (checked by central differences at a few points).
TEST(WorldProjections, EqualAreaKindsPreserveArea) {
  const T equal_area[] = {T::Mollweide,  T::EckertII,   T::EckertIV,   T::EckertVI,  T::Hammer,   T::Sinusoidal,
                          T::MbtFps,     T::Mbtfpq,     T::Mbtfpp,     T::Craster,   T::Collignon, T::QuarticAuthalic,
                          T::WagnerIV,   T::EqualEarth, T::NellHammer, T::PutninsP4p, T::Nell,    T::Hatano};
  for (T tag : equal_area) {
    SCOPED_TRACE(std::string(projection_kind_name(tag)));
    const Projection p = make(testing::make_params(plain(tag), Ellipsoid::sphere(1), 0, 0));
    for (const XY ll : {XY{20, 10}, XY{-100, 45}, XY{150, -70}}) {
      const double h = 1e-4;
      const XY xl = p.forward(ll.x + h, ll.y).value(), xr = p.forward(ll.x - h, ll.y).value();
      const XY yu = p.forward(ll.x, ll.y + h).value(), yd = p.forward(ll.x, ll.y - h).value();
      const double det = ((xl.x - xr.x) * (yu.y - yd.y) - (yu.x - yd.x) * (xl.y - xr.y)) / (4 * h * h * kDeg * kDeg);
      // McBryde–Thomas's five-digit constants keep area to about 2e-5.
      EXPECT_NEAR(det, std::cos(ll.y * kDeg), 5e-5);
    }
  }
}

// The ellipsoidal equal-area kinds invert northings just short of the polar
// line (where the authalic q is nearly flat in latitude) to latitudes on the
// globe, as pyproj does: a Newton step past the pole once gave 90.0000005°
// for Equal Earth on GRS 80. Expected values are pyproj's inverse of the same
// points; pyproj's own series is good to about 1e-5° this close to a pole.
TEST(EqualAreaKinds, InversesNearThePolarLineStayOnTheGlobe) {
  const Ellipsoid grs80 = *Ellipsoid::from_name("GRS 80");
  struct Case {
    const char* proj;
    ProjectionParams params;
  };
  const std::vector<Case> cases = {
      {"+proj=eqearth +ellps=GRS80", testing::make_params(plain(T::EqualEarth), grs80, 0, 0)},
      {"+proj=eqearth +ellps=WGS84 +lon_0=30", wgs84_params(plain(T::EqualEarth), 30)},
      {"+proj=cea +ellps=GRS80", testing::make_params(K::with_lat_ts(T::CylindricalEqualArea, 0), grs80, 0, 0)},
  };
  // Points at 10° east of the central meridian whose northing is the pole's
  // shortened by 1e-16 .. 1e-6 of it, on both sides of the equator.
  std::ostringstream points;
  points.precision(17);
  std::vector<std::vector<XY>> inputs;
  for (const Case& c : cases) {
    const Projection p = make(c.params);
    std::vector<XY> xy;
    for (const double pole : {90.0, -90.0}) {
      const XY at_pole = p.forward(c.params.lon0 + 10, pole).value();
      for (int k = 6; k <= 16; ++k) {
        for (const double m : {1.0, 3.0, 7.0}) {
          const double y = c.params.false_northing + (at_pole.y - c.params.false_northing) * (1 - m * std::pow(10.0, -k));
          xy.push_back({at_pole.x, y});
          points << c.proj << '|' << at_pole.x << '|' << y << '\n';
        }
      }
    }
    inputs.push_back(std::move(xy));
  }
  const std::string code =
      "import sys, pyproj\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    d, x, y = line.split('|')\n"
      "    print(repr(pyproj.Proj(d)(float(x), float(y), inverse=True)[1]))\n";
  gorvex_test::RunOptions opt;
  opt.timeout_s = 120;
  opt.quiet = true;
  opt.input = points.str();
  const auto run = gorvex_test::run_python_code(code, {}, opt);
  if (!run.ok() || run.out.empty()) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";
  std::istringstream expected(run.out);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].proj);
    const Projection p = make(cases[i].params);
    for (const XY& xy : inputs[i]) {
      std::string token;
      ASSERT_TRUE(expected >> token);
      const auto got = p.inverse(xy.x, xy.y);
      ASSERT_TRUE(got.ok()) << got.error().debug();
      EXPECT_LE(std::fabs(got->y), 90.0) << std::setprecision(17) << "y " << xy.y << " gives " << got->y;
      // pyproj answers NaN for some points it takes to lie off the map;
      // for those only the bound above is checked.
      const double want = std::strtod(token.c_str(), nullptr);
      if (std::isfinite(want)) EXPECT_NEAR(got->y, want, 1e-4) << "y " << xy.y;
    }
  }
}

// The cylindrical and pseudocylindrical kinds wrap the longitude difference
// into [−180°, 180°]: a point 190° east of lon0 is the point 170° west.
TEST(ProjectionKinds, LongitudeWrapByKind) {
  const ProjectionKind rows[] = {
      plain(T::Mercator),          plain(T::MillerCylindrical),
      plain(T::GallStereographic), K::with_lat_ts(T::CylindricalEqualArea, 0),
      K::with_lat_ts(T::Equirectangular, 0), plain(T::Sinusoidal),
      plain(T::Mollweide),         plain(T::Robinson),
      plain(T::EqualEarth),        plain(T::EckertI),
      plain(T::Hammer),            plain(T::Bonne),
      plain(T::Polyconic),         plain(T::NaturalEarth),
  };
  for (const auto& kind : rows) {
    SCOPED_TRACE(std::string(kind.name()));
    const Projection p = make(sphere_params(kind, 170));
    const double x_far = p.forward(170 + 190, 0).value().x;   // 190° east of lon0
    const double x_wrapped = p.forward(170 - 170, 0).value().x;  // 170° west of lon0
    EXPECT_NEAR(x_far, x_wrapped, 1e-6);
    EXPECT_LT(x_wrapped, 0);
  }
}

struct ValueCase {
  const char* name;
  ProjectionKind kind;
  bool inverse;
  XY in;        // degrees, or unit-sphere coordinates for an inverse
  XY expected;  // unit-sphere coordinates, or degrees for an inverse
  double tol;
};

// Values at poles, polar lines and centres on the unit sphere, lon0 = 0.
TEST(WorldProjections, ValuesAtPolesAndPolarLines) {
  const double half_pi = kPi / 2;
  const ValueCase cases[] = {
      {"putp4p pole forward", plain(T::PutninsP4p), false, {0, 90},
       {0, 3.883251825 * std::sin(std::asin(0.883883476) / 3)}, 1e-12},
      {"putp4p pole inverse", plain(T::PutninsP4p), true,
       {0, 3.883251825 * std::sin(std::asin(0.883883476) / 3)}, {0, 90}, 1e-5},  // y is flat at the pole
      {"eckert ii equator", plain(T::EckertII), true, {0.3, 0}, {0.3 / (0.4606588659617807 * 2) / kDeg, 0}, 1e-9},
      {"eckert ii polar line", plain(T::EckertII), true, {0, -1.4472025091165353}, {0, -90}, 1e-6},
      {"collignon pole", plain(T::Collignon), true, {0, 1.772453850905516}, {0, 90}, 1e-9},
      {"fahey pole", plain(T::Fahey), true, {0.5, 1.819152}, {0, 90}, 1e-9},
      {"sinusoidal pole", plain(T::Sinusoidal), true, {0.5, half_pi}, {0, 90}, 0},
      {"eckert v far pole", plain(T::EckertV), true, {0.5, kPi * 0.882025543449103}, {0, 180}, 1e-9},
      {"eckert vi pole", plain(T::EckertVI), false, {30, 90},
       {30 * kDeg / 2.267508027238226, kPi / 2.267508027238226}, 1e-12},
      {"times equator", plain(T::Times), true, {0.4, 0}, {0.4 / 0.74482 / kDeg, 0}, 1e-9},
      {"tobmerc near pole", plain(T::ToblerMercator), false, {0, 89.9999999999},
       {0, std::asinh(std::tan(89.9999999999 * kDeg))}, 1e-9},
      {"winkel ii pole", plain(T::WinkelII), false, {40, 90},
       {40 * kDeg / 2 * (std::cos(half_pi) + 0.6365225386063916), half_pi}, 1e-12},
      {"lagrange pole inverse", K::lagrange(10, 2), true, {0, -2}, {0, -90}, 0},
      {"hammer outline", plain(T::Hammer), true, {2.8284271247461903, 0}, {180, 0}, 1e-6},
      {"loximuthal pole", K::one_parallel(T::Loximuthal, 40), false, {50, 90}, {0, half_pi - 40 * kDeg}, 1e-12},
      {"loximuthal central parallel", K::one_parallel(T::Loximuthal, 40), true, {0.5, 0},
       {0.5 / std::cos(40 * kDeg) / kDeg, 40}, 1e-9},
      {"aitoff edge", plain(T::Aitoff), false, {180, 0}, {kPi, 0}, 1e-12},
      {"vandg meridian", plain(T::VanDerGrinten), false, {0, 60},
       {0, kPi * std::tan(std::asin(2.0 / 3) / 2)}, 1e-12},
      {"equal earth pole", plain(T::EqualEarth), false, {0, 90}, {0, 1.3173627591574}, 1e-12},
      {"equal earth beyond outline", plain(T::EqualEarth), true, {0, 2}, {0, 90}, 1e-9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Projection p = make(testing::make_params(c.kind, Ellipsoid::sphere(1), 0, 0));
    const auto r = c.inverse ? p.inverse(c.in.x, c.in.y) : p.forward(c.in.x, c.in.y);
    ASSERT_TRUE(r.ok()) << r.error().debug();
    // An inverse longitude of ±180° is one meridian.
    EXPECT_NEAR(c.inverse ? std::remainder(r->x - c.expected.x, 360.0) : r->x - c.expected.x, 0.0, c.tol);
    EXPECT_NEAR(r->y, c.expected.y, c.tol);
  }
}

}  // namespace
}  // namespace kxprojection

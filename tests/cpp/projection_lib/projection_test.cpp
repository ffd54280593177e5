#include "projection_lib/projection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/print.h"
#include "projection_lib/projections/projection_support.h"

namespace kxprojection {
namespace {

ProjectionParams params(ProjectionKind kind, double lon0 = 0, double lat0 = 0, double scale = 1,
                        Ellipsoid ell = Ellipsoid::wgs84()) {
  return ProjectionParams{.datum = Datum::wgs84(),
                          .kind = kind,
                          .ellipsoid = ell,
                          .lon0 = lon0,
                          .lat0 = lat0,
                          .false_easting = 0,
                          .false_northing = 0,
                          .scale = scale};
}

using K = ProjectionKind;
using T = ProjectionTag;

// Every construction check, in the order each kind tests them, with its
// exact param and reason.
TEST(ProjectionConstruction, RefusesBadParametersWithExactMessages) {
  struct Row {
    const char* label;
    ProjectionParams p;
    const char* param;
    const char* reason;
  };
  const Ellipsoid pole_sphere = Ellipsoid::sphere(6371000);
  const Row rows[] = {
      {"geostationary zero height", params(K::geostationary(0, false)), "satellite_height", "must be positive"},
      {"geostationary negative height", params(K::geostationary(-1, true)), "satellite_height", "must be positive"},
      {"geostationary NaN height", params(K::geostationary(NAN, true)), "satellite_height", "must be positive"},
      {"tpe same point", params(K::two_point_equidistant(10, 20, 10, 20)), "TwoPointEquidistant",
       "control points must be distinct and non-antipodal"},
      {"tpe antipodes", params(K::two_point_equidistant(0, 0, 180, 0)), "TwoPointEquidistant",
       "control points must be distinct and non-antipodal"},
      {"krovak", params(K::plain(T::Krovak), 24.8, -90), "lat0", "lat0/2 + PI/4 must not approach 0"},
      {"hotine scale", params(K::hotine_oblique_mercator(30, std::nullopt), 10, 45, 0), "scale",
       "must be positive"},
      {"hotine at pole", params(K::hotine_oblique_mercator(30, std::nullopt), 10, 90, 1),
       "oblique_mercator", "degenerate projection orientation"},
      {"central conic", params(K::one_parallel(T::CentralConic, 0)), "lat1",
       "Central Conic requires |lat1| > 0"},
      {"lagrange w", params(K::lagrange(30, 0)), "w", "must be > 0"},
      {"lagrange lat1", params(K::lagrange(90, 1.4)), "lat1", "|lat1| must be < 90°"},
      {"euler equal", params(K::two_parallels(T::Euler, 30, 30)), "lat1/lat2",
       "Euler requires |lat1-lat2|>0 and |lat1+lat2|>0"},
      {"tissot opposite", params(K::two_parallels(T::Tissot, 30, -30)), "lat1/lat2",
       "Tissot requires |lat1-lat2|>0 and |lat1+lat2|>0"},
      {"murdoch i", params(K::two_parallels(T::MurdochI, 10, 10)), "lat1/lat2",
       "Murdoch I requires |lat1-lat2|>0 and |lat1+lat2|>0"},
      {"murdoch ii", params(K::two_parallels(T::MurdochII, 10, 10)), "lat1/lat2",
       "Murdoch II requires |lat1-lat2|>0 and |lat1+lat2|>0"},
      {"murdoch iii", params(K::two_parallels(T::MurdochIII, 10, -10)), "lat1/lat2",
       "Murdoch III requires |lat1-lat2|>0 and |lat1+lat2|>0"},
      {"vitkovsky", params(K::two_parallels(T::VitkovskyI, 5, 5)), "lat1/lat2",
       "Vitkovsky I requires |lat1-lat2|>0 and |lat1+lat2|>0"},
      {"perspective conic parallels", params(K::two_parallels(T::PerspectiveConic, 20, 20)), "lat1/lat2",
       "Perspective Conic requires |lat1-lat2|>0 and |lat1+lat2|>0"},
      {"perspective conic origin", params(K::two_parallels(T::PerspectiveConic, 20, 40), 0, -60),
       "lat0/lat1/lat2", "Perspective Conic requires |lat0 - 0.5*(lat1+lat2)| < 90°"},
      {"cea sphere", params(K::with_lat_ts(T::CylindricalEqualArea, 90), 0, 0, 1, pole_sphere),
       "lat_ts", "standard parallel too close to ±90° for cylindrical equal area"},
      {"cea ellipsoid", params(K::with_lat_ts(T::CylindricalEqualArea, -90)), "lat_ts",
       "standard parallel too close to ±90° for cylindrical equal area"},
      {"tcea scale", params(K::plain(T::TransverseCylindricalEqualArea), 0, 0, 1e-13), "scale",
       "must be non-zero"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const auto built = Projection::create(r.p);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), ProjectionError::invalid_param(r.param, r.reason));
  }
}

// Values just inside each limit pass the checks: they either build or meet
// a kind that is not implemented yet, never a parameter error.
TEST(ProjectionConstruction, AcceptsParametersInsideTheLimits) {
  const ProjectionParams rows[] = {
      params(K::geostationary(35785831, false)),
      params(K::two_point_equidistant(0, 0, 179, 0)),
      params(K::hotine_oblique_mercator(30, 10), 10, 89, 1),
      params(K::one_parallel(T::CentralConic, 1e-6)),
      params(K::lagrange(89.99, 1)),
      params(K::two_parallels(T::PerspectiveConic, 20, 40), 0, 60),
      params(K::with_lat_ts(T::CylindricalEqualArea, 89.9)),
      params(K::plain(T::GallPeters)),
      params(K::plain(T::Behrmann)),
      params(K::plain(T::HoboDyer)),
      params(K::plain(T::TransverseCylindricalEqualArea), 0, 0, -0.5),
      params(K::plain(T::Geocentric)),
      params(K::plain(T::Cassini), 0, 0, 0),
  };
  for (const ProjectionParams& p : rows) {
    SCOPED_TRACE(p.kind.debug());
    const auto built = Projection::create(p);
    if (!built.ok()) {
      EXPECT_EQ(built.error().kind(), ProjectionError::Kind::UnsupportedProjection);
    }
  }
}

TEST(ProjectionConstruction, KeepsTheRecordAndRefusesProjectingWhereThereIsNoPlane) {
  const auto geo = Projection::create(params(K::plain(T::Geographic), 5, 6, 7)).value();
  EXPECT_EQ(geo.params(), params(K::plain(T::Geographic), 5, 6, 7));
  EXPECT_EQ(geo.forward(200, -95).value(), (XY{200, -95}));  // no check, no wrap
  EXPECT_EQ(geo.inverse(1, 2).value(), (XY{1, 2}));
  EXPECT_TRUE(std::isnan(geo.forward(NAN, 1).value().x));

  struct Row {
    ProjectionTag tag;
    const char* message;
  };
  for (const Row& r : {Row{T::Geocentric, "Geocentric CRS requires 3D transform API"},
                       Row{T::Vertical, "Vertical CRS requires height-only handling"}}) {
    const auto p = Projection::create(params(K::plain(r.tag))).value();
    for (const auto& res : {p.forward(1, 2), p.inverse(1, 2)}) {
      ASSERT_FALSE(res.ok());
      EXPECT_EQ(res.error(), ProjectionError::unsupported_projection(r.message));
    }
  }
}

TEST(ProjectionKind, NamesAreTheInterfaceLabels) {
  EXPECT_EQ(projection_kind_name(T::Geographic), "Geographic");
  EXPECT_EQ(projection_kind_name(T::KavrayskiyVII), "KavrayskiyVII");
  EXPECT_EQ(projection_kind_name(T::TransverseMercatorSouthOrientated), "TransverseMercatorSouthOrientated");
  EXPECT_EQ(static_cast<int>(T::PeirceQuincuncial), kProjectionKindCount - 1);
  for (int i = 0; i < kProjectionKindCount; ++i) {
    const auto tag = static_cast<ProjectionTag>(i);
    EXPECT_EQ(projection_tag_from_name(projection_kind_name(tag)), tag);
  }
  EXPECT_FALSE(projection_tag_from_name("geographic").has_value());

  const std::string polar = K::polar_stereographic(true, std::nullopt).debug();
  EXPECT_EQ(polar.substr(0, polar.find(' ')), "PolarStereographic");
  EXPECT_EQ(polar, "PolarStereographic { north: true, lat_ts: None }");
  EXPECT_EQ(K::plain(T::Geographic).debug(), "Geographic");
  EXPECT_EQ(K::utm(33, false).debug(), "Utm { zone: 33, south: false }");
  EXPECT_EQ(K::lambert_conformal_conic(33, 45.5).debug(),
            "LambertConformalConic { lat1: 33.0, lat2: Some(45.5) }");
}

TEST(ProjectionWrap, WrapsIntoPlusMinusPiForAnyInput) {
  using projections::kPi;
  using projections::wrap_pi;
  EXPECT_EQ(wrap_pi(kPi), kPi);
  EXPECT_EQ(wrap_pi(-kPi), -kPi);
  EXPECT_EQ(wrap_pi(3 * kPi / 2), 3 * kPi / 2 - 2 * kPi);
  EXPECT_EQ(wrap_pi(-3 * kPi / 2), -3 * kPi / 2 + 2 * kPi);
  for (double x : {1e300, -1e300, 1e17, 12345.678, -987.6}) {
    const double w = wrap_pi(x);
    EXPECT_LE(std::fabs(w), kPi) << x;
    if (std::fabs(x) < 1e6) EXPECT_NEAR(std::remainder(w - x, 2 * kPi), 0, 1e-9) << x;
  }
  EXPECT_TRUE(std::isnan(wrap_pi(NAN)));
  EXPECT_TRUE(std::isinf(wrap_pi(INFINITY)));
}

}  // namespace
}  // namespace kxprojection

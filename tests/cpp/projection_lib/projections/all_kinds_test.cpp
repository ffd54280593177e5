// Every projection kind, built from sound parameters, either projects or
// refuses cleanly: no crash, no hang, and no inf/NaN handed back as a
// successful result, whatever point it is given.
#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/print.h"
#include "projection_lib/projection.h"
#include "projection_lib/projections/special_kinds.h"

namespace kxprojection {
namespace {

ProjectionKind sound_kind(ProjectionTag tag) {
  using K = ProjectionKind;
  using T = ProjectionTag;
  if (auto special = testing::special_purpose_kind(tag)) return *special;
  switch (tag) {
    case T::Geostationary: return K::geostationary(35785831, false);
    case T::Utm: return K::utm(33, false);
    case T::LambertConformalConic: return K::lambert_conformal_conic(33, 45);
    case T::AlbersEqualAreaConic:
    case T::Euler:
    case T::Tissot:
    case T::MurdochI:
    case T::MurdochII:
    case T::MurdochIII:
    case T::PerspectiveConic:
    case T::VitkovskyI:
    case T::EquidistantConic: return K::two_parallels(tag, 33, 45);
    case T::TwoPointEquidistant: return K::two_point_equidistant(-10, 40, 20, 50);
    case T::HotineObliqueMercator: return K::hotine_oblique_mercator(53.3, std::nullopt);
    case T::Laborde: return K::laborde(18.9);
    case T::CentralConic:
    case T::Loximuthal: return K::one_parallel(tag, 40);
    case T::Lagrange: return K::lagrange(20, 1.4);
    case T::PolarStereographic: return K::polar_stereographic(true, 71.0);
    case T::CylindricalEqualArea:
    case T::Equirectangular: return K::with_lat_ts(tag, 30);
    case T::UrmaevFlatPolarSinusoidal:
    case T::UrmaevV: {
      // The shape parameter n has no default (PROJ requires it).
      K k = K::plain(tag);
      k.n = 0.8;
      k.q = tag == T::UrmaevV ? 4 : 0;
      k.azimuth = tag == T::UrmaevV ? 2 : 0;
      return k;
    }
    default: return K::plain(tag);
  }
}

TEST(AllProjectionKinds, ProjectOrRefuseCleanlyEverywhere) {
  const double probes[][2] = {
      {0, 0},      {15, 45},    {-120, -60},  {179.999, 89.999}, {-180, -90}, {180, 90},
      {360, 0},    {-540, 30},  {1e6, 1e6},   {1e300, -1e300},   {0, 91},     {-45, -89.5},
  };
  const double projected[][2] = {
      {0, 0}, {5e5, 4e6}, {-2e7, 2e7}, {1e9, -1e9}, {1e300, 1e300}, {-3e5, -1e7},
  };
  int built = 0;
  for (int i = 0; i < kProjectionKindCount; ++i) {
    const auto tag = static_cast<ProjectionTag>(i);
    SCOPED_TRACE(projection_kind_name(tag));
    const double lat0 = tag == ProjectionTag::Krovak ? 49.5 : 30;
    const auto made = Projection::create(ProjectionParams{.datum = Datum::wgs84(),
                                                          .kind = sound_kind(tag),
                                                          .ellipsoid = Ellipsoid::wgs84(),
                                                          .lon0 = 10,
                                                          .lat0 = lat0,
                                                          .false_easting = 1000,
                                                          .false_northing = 2000,
                                                          .scale = 0.9996});
    if (!made.ok()) {
      EXPECT_EQ(made.error().kind(), ProjectionError::Kind::UnsupportedProjection) << made.error().text();
      continue;
    }
    ++built;
    const Projection& p = made.value();
    auto clean = [&](const ProjResult<XY>& r) {
      if (!r.ok()) return !r.error().text().empty();
      return tag == ProjectionTag::Geographic || (std::isfinite(r->x) && std::isfinite(r->y));
    };
    for (const auto& q : probes) EXPECT_TRUE(clean(p.forward(q[0], q[1]))) << q[0] << ", " << q[1];
    for (const auto& q : projected) EXPECT_TRUE(clean(p.inverse(q[0], q[1]))) << q[0] << ", " << q[1];
    EXPECT_FALSE(p.forward(NAN, 0).ok() && tag != ProjectionTag::Geographic);
  }
  EXPECT_GE(built, 8);
}

}  // namespace
}  // namespace kxprojection

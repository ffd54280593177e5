// Every projection kind treats longitudes a turn apart as the same
// meridian, and every inverse answers in [-180°, 180°]: a point across the
// antimeridian from the central meridian projects next to it, not a world
// away.
#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/print.h"
#include "projection_lib/projection.h"
#include "projection_lib/projections/special_kinds.h"

namespace kxprojection {
namespace {

using K = ProjectionKind;
using T = ProjectionTag;

ProjectionKind sound_kind(ProjectionTag tag) {
  if (auto special = testing::special_purpose_kind(tag)) return *special;
  switch (tag) {
    case T::Geostationary: return K::geostationary(35785831, false);
    case T::Utm: return K::utm(60, false);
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
    case T::TwoPointEquidistant: return K::two_point_equidistant(165, 30, -170, 40);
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
      K k = K::plain(tag);  // n has no default
      k.n = 0.8;
      return k;
    }
    default: return K::plain(tag);
  }
}

// Central meridian 177°: the points lie 5° east of it (written -178° and
// 182°) and 5° west of it (172° and -188°), at a latitude where every kind
// is defined (the polar kinds near their pole, Krovak near its origin).
TEST(LongitudeWrap, EveryKindProjectsLongitudesATurnApartAlikeAndAnswersInRange) {
  int checked = 0;
  for (int i = 0; i < kProjectionKindCount; ++i) {
    const auto tag = static_cast<ProjectionTag>(i);
    // Geographic passes coordinates through as given; geocentric and
    // vertical have no 2D projection.
    if (tag == T::Geographic || tag == T::Geocentric || tag == T::Vertical) continue;
    // Web Mercator keeps longitudes beyond ±180° on purpose (below).
    if (tag == T::WebMercator) continue;
    // Regional maps with a centre of their own have no place for points
    // near 177°: their own tables try the wrap near their centres.
    if (testing::fixed_centre(tag)) continue;
    SCOPED_TRACE(projection_kind_name(tag));
    const double lat0 = tag == T::Krovak ? 49.5 : 30;
    const double lat = tag == T::PolarStereographic ? 75 : lat0 + 5;
    const auto made = Projection::create(ProjectionParams{.datum = Datum::wgs84(),
                                                          .kind = sound_kind(tag),
                                                          .ellipsoid = Ellipsoid::wgs84(),
                                                          .lon0 = 177,
                                                          .lat0 = lat0,
                                                          .false_easting = 1000,
                                                          .false_northing = 2000,
                                                          .scale = 0.9996});
    ASSERT_TRUE(made.ok()) << made.error().text();
    const Projection& p = made.value();
    for (const auto& [written, other] : {std::pair{-178.0, 182.0}, std::pair{172.0, -188.0}}) {
      SCOPED_TRACE(written);
      const auto a = p.forward(written, lat);
      const auto b = p.forward(other, lat);
      EXPECT_TRUE(a.ok()) << a.error().text();
      EXPECT_TRUE(b.ok()) << b.error().text();
      if (!a.ok() || !b.ok()) continue;
      EXPECT_NEAR(a->x, b->x, 1e-6);
      EXPECT_NEAR(a->y, b->y, 1e-6);
      const auto back = p.inverse(a->x, a->y);
      EXPECT_TRUE(back.ok()) << back.error().text();
      if (!back.ok()) continue;
      EXPECT_NEAR(back->x, written, 1e-6);
      EXPECT_NEAR(back->y, lat, 1e-6);
    }
    ++checked;
  }
  EXPECT_GE(checked, 80);
}

// Web Mercator: a longitude no map could mean is refused, never projected
// to a number.
TEST(LongitudeWrap, WebMercatorRefusesHugeLongitudes) {
  const Projection p = Projection::create(ProjectionParams{.datum = Datum::wgs84(),
                                                           .kind = K::plain(T::WebMercator),
                                                           .ellipsoid = Ellipsoid::wgs84(),
                                                           .lon0 = 0,
                                                           .lat0 = 0,
                                                           .false_easting = 0,
                                                           .false_northing = 0,
                                                           .scale = 1})
                           .value();
  for (double lon : {1e300, -1e300, 1e7}) {
    const auto r = p.forward(lon, 10);
    ASSERT_FALSE(r.ok()) << lon;
    EXPECT_EQ(r.error().kind(), ProjectionError::Kind::OutOfBounds);
  }
  // The edges of the square map stay where tiling puts them, and a feature
  // running past 180° keeps its eastings beyond them (tiling and the
  // antimeridian policies of reprojection rely on it).
  EXPECT_EQ(p.forward(180, 0).value().x, 20037508.342789244);
  EXPECT_EQ(p.forward(-180, 0).value().x, -20037508.342789244);
  EXPECT_NEAR(p.forward(190, 0).value().x, 190 * 111319.49079327357, 1e-6);
  EXPECT_NEAR(p.inverse(20037508.342789244 + 1000, 0).value().x, 180 + 1000 / 111319.49079327357, 1e-9);
}

}  // namespace
}  // namespace kxprojection

// Every projection kind against pyproj's projection of the same parameters
// (the oracle file), and the inverse of every forward result.
#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include <cmath>
#include <string>

#include "projection_lib/projections/hotine_oblique_mercator.h"
#include "projection_lib/projections/kinds_oracle.h"
#include "support/oracle_skip.h"

namespace kxprojection {
namespace {

using testing::plain;
using testing::sphere_params;
using testing::wgs84_params;
using T = ProjectionTag;
using K = ProjectionKind;

constexpr double kMm = 1e-3;     // large-scale projections on metre coordinates
constexpr double kWorld = 1e-6;  // world projections
constexpr double kRobinson = kMm;  // the single-precision coefficient table
// Rows whose formulas differ from PROJ's by design: the oracle points are
// used for the round trip only.
constexpr double kRoundTripOnly = -1;

struct KindRow {
  std::string name;  // the oracle row
  ProjectionParams params;
  double tolerance;  // metres, forward against pyproj
};

void PrintTo(const KindRow& r, std::ostream* os) { *os << r.name; }

// A variant-A oblique Mercator record moved to the kind's false origin.
ProjectionParams variant_a(ProjectionParams p) {
  const XY d = projections::hotine_variant_a_offset(p);
  p.false_easting += d.x;
  p.false_northing += d.y;
  return p;
}

// Krovak counting southing and westing (EPSG method 9819).
ProjectionKind krovak_south_west() { return plain(T::Krovak).oriented(GridAxes::SouthWest); }

const Ellipsoid kIntl = Ellipsoid::from_a_inv_f("International 1924", 6378388, 297);
const Ellipsoid kBessel = Ellipsoid::from_a_inv_f("Bessel 1841", 6377397.155, 299.1528128);

std::vector<KindRow> kind_rows() {
  return {
      {"merc", wgs84_params(plain(T::Mercator), 10, 0, 0.997, 100000, 200000), kMm},
      {"merc_sphere", sphere_params(plain(T::Mercator), -20), kMm},
      {"mill", sphere_params(plain(T::MillerCylindrical), 20, 0, 1, 1000, -2000), kMm},
      {"gall", sphere_params(plain(T::GallStereographic), -30), kMm},
      {"lcc2", wgs84_params(K::lambert_conformal_conic(33, 45), -96, 23, 1, 500000, 100000), kMm},
      {"lcc1", wgs84_params(K::lambert_conformal_conic(46.8, std::nullopt), 2.3, 46.8, 0.99987742, 600000,
                            2200000),
       kMm},
      {"lcc_south", wgs84_params(K::lambert_conformal_conic(-30, -40), 140, -35), kMm},
      {"aea", wgs84_params(K::two_parallels(T::AlbersEqualAreaConic, 29.5, 45.5), -96, 23, 1, 10, 20), kMm},
      {"aea_south", wgs84_params(K::two_parallels(T::AlbersEqualAreaConic, -18, -36), 132, 0), kMm},
      {"aea_sphere", sphere_params(K::two_parallels(T::AlbersEqualAreaConic, 20, 60), 10, 40), kMm},
      {"aea_one", wgs84_params(K::two_parallels(T::AlbersEqualAreaConic, 40, 40), 0, 30), kMm},
      {"ccon", sphere_params(K::one_parallel(T::CentralConic, 52), 19, 0, 1, 5, 7), kMm},
      {"pconic", sphere_params(K::two_parallels(T::PerspectiveConic, 30, 60), -10, 40), kMm},
      {"poly", wgs84_params(plain(T::Polyconic), -54, 0, 1, 5000000, 10000000), kMm},
      {"poly_sphere", sphere_params(plain(T::Polyconic), 10, 30), kMm},
      {"bonne", sphere_params(plain(T::Bonne), 10, 0, 1, 100, 200), kMm},
      {"bonne_south", sphere_params(plain(T::BonneSouthOrientated), 10, 0, 1, 100, 200), kMm},
      {"cea", wgs84_params(K::with_lat_ts(T::CylindricalEqualArea, 30), 0), kMm},
      {"cea_sphere", sphere_params(K::with_lat_ts(T::CylindricalEqualArea, 0), 100, 0, 1, 3, 4), kMm},
      {"gall_peters", wgs84_params(plain(T::GallPeters), 0), kMm},
      {"behrmann", wgs84_params(plain(T::Behrmann), 0), kMm},
      {"hobo_dyer", wgs84_params(plain(T::HoboDyer), 0), kMm},
      {"tcea", sphere_params(plain(T::TransverseCylindricalEqualArea), 20, 10, 0.9, 10, 20), kMm},
      {"eqc", wgs84_params(K::with_lat_ts(T::Equirectangular, 30), 5, 10, 1, 11, 22), kMm},
      {"stere", wgs84_params(plain(T::Stereographic), 10, 40, 0.9999, 1000, 2000), kMm},
      {"stere_polar", wgs84_params(plain(T::Stereographic), -45, 90, 0.994, 2000000, 2000000), kMm},
      {"sterea", testing::make_params(plain(T::ObliqueStereographic), *Ellipsoid::from_name("Bessel 1841"),
                                      5.38763888888889, 52.15616055555555, 0.9999079, 155000, 463000),
       kMm},
      {"sterea_sphere", sphere_params(plain(T::ObliqueStereographic), 25, 45, 0.9995), kMm},
      {"ups_south", wgs84_params(K::polar_stereographic(false, -71), 0, -90), kMm},
      {"psn_ts", wgs84_params(K::polar_stereographic(true, 70), -45, 90, 1, 10, 20), kMm},
      {"psn_k", wgs84_params(K::polar_stereographic(true, std::nullopt), 0, 90, 0.994, 2000000, 2000000), kMm},
      {"laea", wgs84_params(plain(T::LambertAzimuthalEqualArea), 10, 52, 1, 4321000, 3210000), kMm},
      {"laea_north", wgs84_params(plain(T::LambertAzimuthalEqualArea), 180, 90), kMm},
      {"laea_south", wgs84_params(plain(T::LambertAzimuthalEqualArea), 0, -90), kMm},
      {"laea_equator", wgs84_params(plain(T::LambertAzimuthalEqualArea), 20, 0), kMm},
      {"laea_sphere", sphere_params(plain(T::LambertAzimuthalEqualArea), -100, 30, 1, 5, 6), kMm},
      {"aeqd", wgs84_params(plain(T::AzimuthalEquidistant), -100, 40, 1, 10, 20), kMm},
      {"aeqd_north", wgs84_params(plain(T::AzimuthalEquidistant), 0, 90), kMm},
      {"aeqd_south", wgs84_params(plain(T::AzimuthalEquidistant), 30, -90), kMm},
      {"aeqd_sphere", sphere_params(plain(T::AzimuthalEquidistant), 140, -30), kMm},
      {"ortho", sphere_params(plain(T::Orthographic), 10, 45), kMm},
      {"ortho_wgs84", wgs84_params(plain(T::Orthographic), 10, 45, 1, 100, 200), kMm},
      {"ortho_polar", testing::make_params(plain(T::Orthographic), kIntl, 30, -90), kMm},
      {"gnom", sphere_params(plain(T::Gnomonic), -40, 30, 1, 1, 2), kMm},
      {"gnom_polar", sphere_params(plain(T::Gnomonic), 0, 90), kMm},
      {"geos", wgs84_params(K::geostationary(35785831, false), 0), kMm},
      {"geos_x", wgs84_params(K::geostationary(35786023, true), -75), kMm},
      {"omerc_rso", wgs84_params(K::hotine_oblique_mercator(323.025796466667, 323.130102361111), 102.25, 4,
                                 0.99984, 804671, 0),
       kMm},
      {"omerc_south", wgs84_params(K::hotine_oblique_mercator(30, std::nullopt), 147, -36, 0.9999, 100, 200),
       kMm},
      {"omerc_sphere", sphere_params(K::hotine_oblique_mercator(60, 50), 10, 45), kMm},
      {"omerc_a_3375",
       variant_a(wgs84_params(K::hotine_oblique_mercator(323.025796466667, 323.130102361111), 102.25, 4, 0.99984,
                              804671, 0)),
       kMm},
      {"omerc_a_3078",
       variant_a(wgs84_params(K::hotine_oblique_mercator(337.25556, 337.25556), -86, 45.3091666666667, 0.9996,
                              2546731.496, -4354009.816)),
       kMm},
      {"krovak", testing::make_params(plain(T::Krovak), *Ellipsoid::from_name("Bessel 1841"), 24.8333333333333,
                                      49.5, 0.9999),
       kMm},
      {"krovak_offset", testing::make_params(plain(T::Krovak), *Ellipsoid::from_name("Bessel 1841"),
                                             24.8333333333333, 49.5, 0.9999, 1000, 2000),
       kMm},
      {"krovak_sw_offset", testing::make_params(krovak_south_west(), *Ellipsoid::from_name("Bessel 1841"),
                                                24.8333333333333, 49.5, 0.9999, 1000, 2000),
       kMm},
      {"nzmg", testing::make_params(plain(T::NewZealandMapGrid), *Ellipsoid::from_name("International 1924"), 173,
                                    -41, 1, 2510000, 6023150),
       kMm},
      {"tpeqd", sphere_params(K::two_point_equidistant(-73, 40, 2, 48), 0, 0, 1, 10, 20), kMm},
      {"geos_sphere", sphere_params(K::geostationary(35785831, false), 140, 0, 1, 3, 4), kMm},
      // World projections.
      {"sinu", sphere_params(plain(T::Sinusoidal), 15, 0, 1, 100, 200), kWorld},
      {"eck1", sphere_params(plain(T::EckertI), 15, 0, 1, 100, 200), kWorld},
      {"eck2", sphere_params(plain(T::EckertII), 15, 0, 1, 100, 200), kWorld},
      {"eck3", sphere_params(plain(T::EckertIII), 15, 0, 1, 100, 200), kWorld},
      {"eck4", sphere_params(plain(T::EckertIV), 15, 0, 1, 100, 200), kWorld},
      {"eck5", sphere_params(plain(T::EckertV), 15, 0, 1, 100, 200), kWorld},
      {"eck6", sphere_params(plain(T::EckertVI), 15, 0, 1, 100, 200), kWorld},
      {"putp1", sphere_params(plain(T::PutninsP1), 15, 0, 1, 100, 200), kWorld},
      {"putp2", sphere_params(plain(T::PutninsP2), 15, 0, 1, 100, 200), kWorld},
      {"putp3", sphere_params(plain(T::PutninsP3), 15, 0, 1, 100, 200), kWorld},
      {"putp3p", sphere_params(plain(T::PutninsP3p), 15, 0, 1, 100, 200), kWorld},
      // PROJ rounds sin θ's factor 0.8838834764831844 to 0.883883476: up to 2 cm.
      {"putp4p", sphere_params(plain(T::PutninsP4p), 15, 0, 1, 100, 200), 0.05},
      {"putp5", sphere_params(plain(T::PutninsP5), 15, 0, 1, 100, 200), kWorld},
      {"putp5p", sphere_params(plain(T::PutninsP5p), 15, 0, 1, 100, 200), kWorld},
      {"putp6", sphere_params(plain(T::PutninsP6), 15, 0, 1, 100, 200), kWorld},
      {"putp6p", sphere_params(plain(T::PutninsP6p), 15, 0, 1, 100, 200), kWorld},
      {"weren", sphere_params(plain(T::WerenskioldI), 15, 0, 1, 100, 200), 0.05},
      {"wag1", sphere_params(plain(T::WagnerI), 15, 0, 1, 100, 200), kWorld},
      {"wag2", sphere_params(plain(T::WagnerII), 15, 0, 1, 100, 200), kWorld},
      {"wag3", sphere_params(plain(T::WagnerIII), 15, 0, 1, 100, 200), kWorld},
      {"wag4", sphere_params(plain(T::WagnerIV), 15, 0, 1, 100, 200), kWorld},
      {"wag5", sphere_params(plain(T::WagnerV), 15, 0, 1, 100, 200), kWorld},
      // Unscaled (x = λ√(1 − 3(φ/π)²), y = φ); PROJ scales both by 0.94745.
      {"wag6", sphere_params(plain(T::WagnerVI), 15, 0, 1, 100, 200), kWorld},
      {"kav5", sphere_params(plain(T::KavrayskiyV), 15, 0, 1, 100, 200), kWorld},
      {"kav7", sphere_params(plain(T::KavrayskiyVII), 15, 0, 1, 100, 200), kWorld},
      {"mbt_s", sphere_params(plain(T::MbtS), 15, 0, 1, 100, 200), kWorld},
      {"qua_aut", sphere_params(plain(T::QuarticAuthalic), 15, 0, 1, 100, 200), kWorld},
      {"fouc", sphere_params(plain(T::Foucaut), 15, 0, 1, 100, 200), kWorld},
      {"mbtfpp", sphere_params(plain(T::Mbtfpp), 15, 0, 1, 100, 200), kWorld},
      // Equal-area with cx 0.22248, cy 1.44492; PROJ uses other proportions.
      {"mbtfps", sphere_params(plain(T::MbtFps), 15, 0, 1, 100, 200), kWorld},
      {"mbtfpq", sphere_params(plain(T::Mbtfpq), 15, 0, 1, 100, 200), kWorld},
      {"fahey", sphere_params(plain(T::Fahey), 15, 0, 1, 100, 200), kWorld},
      {"loxim", sphere_params(K::one_parallel(T::Loximuthal, 40), 15, 0, 1, 100, 200), kWorld},
      {"collg", sphere_params(plain(T::Collignon), 15, 0, 1, 100, 200), kWorld},
      {"crast", sphere_params(plain(T::Craster), 15, 0, 1, 100, 200), kWorld},
      {"moll", sphere_params(plain(T::Mollweide), 15, 0, 1, 100, 200), kWorld},
      {"nell", sphere_params(plain(T::Nell), 15, 0, 1, 100, 200), kWorld},
      {"nell_h", sphere_params(plain(T::NellHammer), 15, 0, 1, 100, 200), kWorld},
      {"hatano", sphere_params(plain(T::Hatano), 15, 0, 1, 100, 200), kWorld},
      {"eqearth", sphere_params(plain(T::EqualEarth), 15, 0, 1, 100, 200), kWorld},
      {"natearth", sphere_params(plain(T::NaturalEarth), 15, 0, 1, 100, 200), kWorld},
      {"natearth2", sphere_params(plain(T::NaturalEarthII), 15, 0, 1, 100, 200), kWorld},
      {"patterson", sphere_params(plain(T::Patterson), 15, 0, 1, 100, 200), kWorld},
      {"times", sphere_params(plain(T::Times), 15, 0, 1, 100, 200), kWorld},
      {"tobmerc", sphere_params(plain(T::ToblerMercator), 15, 0, 0.8, 100, 200), kWorld},
      {"aitoff", sphere_params(plain(T::Aitoff), 15, 0, 1, 100, 200), kWorld},
      {"wintri", sphere_params(plain(T::WinkelTripel), 15, 0, 1, 100, 200), kWorld},
      {"hammer", sphere_params(plain(T::Hammer), 15, 0, 1, 100, 200), kWorld},
      {"wink1", sphere_params(plain(T::WinkelI), 15, 0, 1, 100, 200), kWorld},
      {"wink2", sphere_params(plain(T::WinkelII), 15, 0, 1, 100, 200), kWorld},
      {"vandg", sphere_params(plain(T::VanDerGrinten), 15, 0, 1, 100, 200), kWorld},
      {"lagrng", sphere_params(K::lagrange(10, 2), 15, 0, 1, 100, 200), kWorld},
      {"euler", sphere_params(K::two_parallels(T::Euler, 30, 60), 15, 40, 1, 100, 200), kWorld},
      {"murd1", sphere_params(K::two_parallels(T::MurdochI, 30, 60), 15, 40, 1, 100, 200), kWorld},
      {"murd3", sphere_params(K::two_parallels(T::MurdochIII, 30, 60), 15, 40, 1, 100, 200), kWorld},
      {"vitk1", sphere_params(K::two_parallels(T::VitkovskyI, 30, 60), 15, 40, 1, 100, 200), kWorld},
      {"euler_south", sphere_params(K::two_parallels(T::Euler, -20, -50), 15, -30, 1, 100, 200), kWorld},
      {"murd2", sphere_params(K::two_parallels(T::MurdochII, 30, 60), 15, 40, 1, 100, 200), kWorld},
      // Tissot's radius law and origin are this library's own (see
      // simple_conics.cpp); PROJ's differ.
      {"tissot", sphere_params(K::two_parallels(T::Tissot, 30, 60), 15, 40, 1, 100, 200), kRoundTripOnly},
      // Robinson: the single-precision coefficient table.
      {"robin", sphere_params(plain(T::Robinson), 15, 0, 1, 100, 200), kRobinson},
      {"eqearth_wgs84", wgs84_params(plain(T::EqualEarth), -90, 0, 1, 100, 200), kWorld},
      {"eqdc", wgs84_params(K::two_parallels(T::EquidistantConic, 20, 50), 10, 30, 1, 100, 200), kMm},
      {"eqdc_south", wgs84_params(K::two_parallels(T::EquidistantConic, -10, -40), 130, -25), kMm},
      {"eqdc_one", testing::make_params(K::two_parallels(T::EquidistantConic, 45, 45), kIntl, 0, 40), kMm},
      {"eqdc_sphere", sphere_params(K::two_parallels(T::EquidistantConic, 30, 60), -100, 0), kMm},
      {"sinu_wgs84", wgs84_params(plain(T::Sinusoidal), 15, 0, 1, 100, 200), kMm},
      {"sinu_bessel", testing::make_params(plain(T::Sinusoidal), kBessel, -60, 0), kMm},
      {"labrd_8441", testing::make_params(K::laborde(18.9), kIntl, 46.4372291666667, -18.9, 0.9995, 400000, 800000),
       kMm},
      {"labrd_north", wgs84_params(K::laborde(-30), 10, 45, 0.9999, 10, 20), kMm},
  };
}

class ProjectionKindOracle : public ::testing::TestWithParam<KindRow> {};

TEST_P(ProjectionKindOracle, ForwardAgreesWithPyprojAndInverseRoundTrips) {
  const KindRow& row = GetParam();
  const auto& oracle = testing::kinds_oracle();
  const auto it = oracle.find(row.name);
  if (oracle.empty()) GORVEX_ORACLE_SKIP() << "kinds_oracle.txt missing: run data/gen_kinds_oracle.py";
  ASSERT_NE(it, oracle.end()) << "no oracle row " << row.name;
  ASSERT_EQ(it->second.size(), 25u);
  auto proj = Projection::create(row.params);
  ASSERT_TRUE(proj.ok()) << proj.error().debug();
  for (const auto& pt : it->second) {
    SCOPED_TRACE(::testing::Message() << "(" << pt.lon << ", " << pt.lat << ")");
    const auto xy = proj->forward(pt.lon, pt.lat);
    ASSERT_TRUE(xy.ok()) << xy.error().debug();
    if (row.tolerance != kRoundTripOnly) {
      EXPECT_NEAR(xy->x, pt.x, row.tolerance);
      EXPECT_NEAR(xy->y, pt.y, row.tolerance);
    }
    const auto back = proj->inverse(xy->x, xy->y);
    ASSERT_TRUE(back.ok()) << back.error().debug();
    // Longitudes compare modulo a turn: wrapping kinds return [-180, 180].
    EXPECT_NEAR(std::remainder(back->x - pt.lon, 360.0), 0.0, 1e-9);
    EXPECT_NEAR(back->y, pt.lat, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, ProjectionKindOracle, ::testing::ValuesIn(kind_rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kxprojection

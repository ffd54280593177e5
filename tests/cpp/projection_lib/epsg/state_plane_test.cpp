// The State Plane builders (foot-scaled projection ellipsoids, payloads,
// errors), the Hotine natural-origin conversion, and spot definitions of the
// State Plane, county, NAD83-block and 2000-8999 codes.
#include "projection_lib/epsg/state_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <sstream>
#include <string>

#include "projection_lib/epsg/catalog.h"
#include "projection_lib/epsg/registry.h"

namespace kxprojection::epsg {
namespace {

using T = ProjectionTag;

// The built Crs; a failed build fails the test.
Crs ok(ProjResult<Crs> r) {
  if (!r.ok()) {
    throw std::runtime_error(r.error().text());  // gtest reports it as the test's failure
  }
  return std::move(r).value();
}

TEST(StatePlaneBuilders, MetreTransverseMercatorKeepsItsNumbersAndTheDatumWhole) {
  const Datum nad83 = catalog::datum("NAD 83");
  const Crs crs = ok(us_state_plane_tm(26929, "NAD83 / Alabama East", nad83, -85.833333, 30.5,
                                       0.99996, 200000, 0));
  const ProjectionParams& p = crs.projection().params();
  EXPECT_EQ(crs.name(), "NAD83 / Alabama East (EPSG:26929)");
  EXPECT_EQ(p.kind, ProjectionKind::plain(T::TransverseMercator));
  EXPECT_EQ(p.lon0, -85.833333);
  EXPECT_EQ(p.lat0, 30.5);
  EXPECT_EQ(p.scale, 0.99996);
  EXPECT_EQ(p.false_easting, 200000);
  EXPECT_EQ(p.false_northing, 0);
  EXPECT_EQ(p.ellipsoid, nad83.ellipsoid);
  EXPECT_EQ(p.datum.name, "Custom");
  EXPECT_EQ(p.datum.transform.kind, DatumTransformKind::None);
  EXPECT_EQ(p.datum.ellipsoid, p.ellipsoid);
  EXPECT_EQ(crs.datum(), nad83);
}

TEST(StatePlaneBuilders, FootBuildersScaleTheProjectionEllipsoidOnly) {
  const Datum nad83 = catalog::datum("NAD 83");
  struct Case {
    ProjResult<Crs> (*build)(uint32_t, std::string_view, const Datum&, double, double, double,
                             double, double);
    const char* name;
    double a, b;
  };
  const Case cases[] = {
      {us_state_plane_tm_ftus, "GRS80 (ftUS)", 20925604.47416667, 20855444.883975487},
      {us_state_plane_tm_ft, "GRS80 (ft)", 20925646.325459316, 20855486.59494867},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Crs crs =
        ok(c.build(26929, "NAD83 / Alabama East", nad83, -85.833333, 30.5, 0.99996, 200000, 0));
    const Ellipsoid& e = crs.projection().params().ellipsoid;
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.a, c.a);
    EXPECT_EQ(e.b, c.b);
    EXPECT_EQ(e.f, 0.003352810681182319);
    EXPECT_EQ(e.e2, 0.006694380022900787);
    EXPECT_EQ(e.e, 0.08181919104281579);
    EXPECT_EQ(e.ep2, 0.006739496775478957);
    EXPECT_EQ(crs.projection().params().false_easting, 200000);  // no conversion
    EXPECT_EQ(crs.projection().params().datum.ellipsoid, e);
    EXPECT_EQ(crs.datum(), nad83);  // the CRS datum stays in metres
  }
}

TEST(StatePlaneBuilders, FootCoordinatesAreTheMetreCoordinatesInThatFoot) {
  const Datum nad83 = catalog::datum("NAD 83");
  auto metre = us_state_plane_lcc(1, "m", nad83, -120.5, 38.4, 37.1, 36.5, 2000000, 500000);
  auto ftus = us_state_plane_lcc_ftus(1, "ftUS", nad83, -120.5, 38.4, 37.1, 36.5,
                                      2000000 / kUsSurveyFoot, 500000 / kUsSurveyFoot);
  auto ft = us_state_plane_lcc_ft(1, "ft", nad83, -120.5, 38.4, 37.1, 36.5,
                                  2000000 / kInternationalFoot, 500000 / kInternationalFoot);
  ASSERT_TRUE(metre.ok() && ftus.ok() && ft.ok());
  for (const auto& [lon, lat] : {std::pair{-121.7, 35.9}, std::pair{-119.2, 38.8}}) {
    const XY m = metre.value().forward(lon, lat).value();
    const XY u = ftus.value().forward(lon, lat).value();
    const XY f = ft.value().forward(lon, lat).value();
    EXPECT_NEAR(u.x * kUsSurveyFoot, m.x, 1e-6);
    EXPECT_NEAR(u.y * kUsSurveyFoot, m.y, 1e-6);
    EXPECT_NEAR(f.x * kInternationalFoot, m.x, 1e-6);
    EXPECT_NEAR(f.y * kInternationalFoot, m.y, 1e-6);
  }
}

TEST(StatePlaneBuilders, FootEllipsoidKeepsItsNameOnAnotherShape) {
  const Ellipsoid e = foot_ellipsoid(catalog::ellipsoid("Clarke 1866"), kUsSurveyFoot, "GRS80 (ftUS)");
  EXPECT_EQ(e.name, "GRS80 (ftUS)");
  EXPECT_EQ(e.a, 6378206.4 / kUsSurveyFoot);
  // 2204 derives its projection ellipsoid that way from the NAD 27 datum.
  const Crs crs = ok(build_crs(2204));
  EXPECT_EQ(crs.projection().params().ellipsoid, e);
  EXPECT_EQ(crs.projection().params().ellipsoid.a, 20925832.164);
  EXPECT_EQ(crs.projection().params().ellipsoid.b, 20854892.01716332);
  EXPECT_EQ(crs.datum().name, "NAD 27");
  EXPECT_EQ(crs.datum().ellipsoid.a, 6378206.4);
}

TEST(StatePlaneBuilders, PayloadsAreFixedByTheBuilder) {
  const Datum nad83 = catalog::datum("NAD 83");
  auto lcc = us_state_plane_lcc(2, "equal", nad83, -90, 44, 44, 43, 0, 0);
  ASSERT_TRUE(lcc.ok());
  EXPECT_EQ(lcc.value().projection().params().kind, ProjectionKind::lambert_conformal_conic(44, 44));
  EXPECT_EQ(lcc.value().projection().params().scale, 1);
  auto hom = us_state_plane_omerc(3, "hom", nad83, -86, 45.3, 337.25556, 0.9996, 0, 0);
  ASSERT_TRUE(hom.ok());
  EXPECT_EQ(hom.value().projection().params().kind,
            ProjectionKind::hotine_oblique_mercator(337.25556, std::nullopt));
}

TEST(StatePlaneBuilders, ProjectionErrorsPassThroughUnchanged) {
  auto r = us_state_plane_omerc(4, "bad", catalog::datum("NAD 83"), -86, 45, 337, 0, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ProjectionError::Kind::InvalidParameter);
}

TEST(HotineNaturalOrigin, CentreOriginIsContinuousThroughTheNinetyDegreeAzimuth) {
  // The azimuth of 90° takes its own formula for uc; it must meet the
  // general one.
  const Ellipsoid bessel = catalog::ellipsoid("Bessel 1841");
  const FalseOrigin at = hotine_centre_false_origin(bessel, 46.95, 7.44, 90, 1, 600000, 200000);
  const FalseOrigin near =
      hotine_centre_false_origin(bessel, 46.95, 7.44, 90 - 1e-10, 1, 600000, 200000);
  EXPECT_NEAR(at.easting, near.easting, 1e-3);
  EXPECT_NEAR(at.northing, near.northing, 1e-3);
  // Alaska zone 1: uc of about 1.2e6 m along an azimuth of atan(-3/4).
  const FalseOrigin alaska = hotine_centre_false_origin(catalog::ellipsoid("GRS 80"), 57,
                                                        -133.666666666667, 323.130102361111,
                                                        0.9999, 5000000, -5000000);
  EXPECT_NEAR(alaska.easting, 818676.734, 1e-3);
  EXPECT_NEAR(alaska.northing, 575097.689, 1e-3);
}

// Spot definitions as the registry builds them.
struct Spot {
  uint32_t code;
  const char* name;
  ProjectionTag tag;
  double lon0, lat0, fe, fn, scale;
  const char* datum;      // the CRS datum
  const char* ellipsoid;  // the projection ellipsoid
};

const Spot kSpots[] = {
    {26929, "NAD83 / Alabama East (EPSG:26929)", T::TransverseMercator, -85.833333333333, 30.5, 200000, 0, 0.99996, "NAD 83", "GRS 80"},
    {2759, "NAD83(HARN) / Alabama East (EPSG:2759)", T::TransverseMercator, -85.833333333333, 30.5, 200000, 0, 0.99996, "NAD 83", "GRS 80"},
    {6420, "NAD83(2011) / California zone 3 (ftUS) (EPSG:6420)", T::LambertConformalConic, -120.5, 36.5, 6561666.667, 1640416.667, 1, "NAD 83", "GRS80 (ftUS)"},
    {3485, "NAD83(NSRS2007) / Arkansas North (ftUS) (EPSG:3485)", T::LambertConformalConic, -92, 34.333333333333, 1312333.3333, 0, 1, "NAD 83", "GRS80 (ftUS)"},
    {3484, "NAD83(NSRS2007) / Arkansas North (EPSG:3484)", T::LambertConformalConic, -92, 34.333333333333, 400000, 0, 1, "NAD 83", "GRS 80"},
    {3502, "NAD83(NSRS2007) / Colorado Central (ftUS) (EPSG:3502)", T::LambertConformalConic, -105.5, 37.833333333333, 3000000, 1000000, 1, "NAD 83", "GRS80 (ftUS)"},
    {3479, "NAD83(NSRS2007) / Arizona Central (ft) (EPSG:3479)", T::TransverseMercator, -111.916666666667, 31, 700000, 0, 0.9999, "NAD 83", "GRS80 (ft)"},
    {6610, "NAD83(2011) / Wisconsin Transverse Mercator (EPSG:6610)", T::TransverseMercator, -90, 0, 520000, -4480000, 0.9996, "NAD 83", "GRS 80"},
    {6556, "NAD83(2011) / Oregon LCC (m) (EPSG:6556)", T::LambertConformalConic, -120.5, 41.75, 400000, 0, 1, "NAD 83", "GRS 80"},
    {2205, "NAD83 / Kentucky North (FIPS 1601) (EPSG:2205)", T::LambertConformalConic, -84.25, 37.5, 500000, 0, 1, "NAD 83", "GRS 80"},
    {2224, "NAD83 / Arizona West (FIPS 0203) ft (EPSG:2224)", T::TransverseMercator, -113.75, 31, 700000, 0, 0.9999333333333333, "NAD 83", "GRS80 (ft)"},
    {2264, "NAD83 / North Carolina (FIPS 3200) ftUS (EPSG:2264)", T::LambertConformalConic, -79, 33.75, 2000000.002616666, 0, 1, "NAD 83", "GRS80 (ftUS)"},
    {2229, "NAD83 / California zone 5 (ftUS) (EPSG:2229)", T::LambertConformalConic, -118, 33.5, 6561666.667, 1640416.667, 1, "NAD 83", "GRS80 (ftUS)"},
    {2273, "NAD83 / South Carolina (ft) (EPSG:2273)", T::LambertConformalConic, -81, 31.833333333333332, 2000000, 0, 1, "NAD 83", "GRS80 (ft)"},
    {3338, "NAD83 / Alaska Albers (EPSG:3338)", T::AlbersEqualAreaConic, -154, 50, 0, 0, 1, "NAD 83", "GRS 80"},
    {7057, "NAD83(2011) / IaRCS zone 1 (EPSG:7057)", T::LambertConformalConic, -95.25, 43.2, 11500000, 9600000, 1.000052, "NAD 83", "GRS80 (ftUS)"},
    {7059, "NAD83(2011) / IaRCS zone 3 (EPSG:7059)", T::TransverseMercator, -91.2, 40.25, 13500000, 8300000, 1.000035, "NAD 83", "GRS80 (ftUS)"},
    {7258, "NAD83(2011) / InGCS Adams (ftUS) (EPSG:7258)", T::TransverseMercator, -84.95, 40.55, 787400, 118110, 1.000034, "NAD 83", "GRS80 (ftUS)"},
    {7257, "NAD83(2011) / InGCS Adams (m) (EPSG:7257)", T::TransverseMercator, -84.95, 40.55, 240000, 36000, 1.000034, "NAD 83", "GRS 80"},
    {6784, "NAD83(CORS96) / Oregon Baker zone (m) (EPSG:6784)", T::TransverseMercator, -117.833333333333, 44.5, 40000, 0, 1.00016, "NAD 83", "GRS 80"},
    {6862, "NAD83(2011) / Oregon Santiam Pass zone (m) (EPSG:6862)", T::TransverseMercator, -122.5, 44.0833333333333, 0, 0, 1.000155, "NAD 83", "GRS 80"},
    {7131, "NAD83(2011) / San Francisco CS13 (EPSG:7131)", T::TransverseMercator, -122.45, 37.75, 48000, 24000, 1.000007, "NAD 83", "GRS 80"},
    {7111, "NAD83(2011) / RMTCRS Milk River (m) (EPSG:7111)", T::LambertConformalConic, -111, 48.5, 150000, 200000, 1.000145, "NAD 83", "GRS 80"},
    {7118, "NAD83(2011) / RMTCRS Wind River (m) (EPSG:7118)", T::TransverseMercator, -108.333333333333, 42.6666666666667, 100000, 0, 1.00024, "NAD 83", "GRS 80"},
    // NAD83 block.
    {3582, "NAD 1983 NSRS2007 StatePlane Maryland FIPS 1900 Ft US (EPSG:3582)", T::LambertConformalConic, -77, 37.66666666666666, 1312333.333333333, 0, 1, "NAD83(NSRS2007)", "GRS80 (ftUS)"},
    {3588, "NAD 1983 NSRS2007 StatePlane Michigan Central FIPS 2112 Ft Intl (EPSG:3588)", T::LambertConformalConic, -84.36666666666666, 43.31666666666667, 19685039.37007874, 0, 1, "NAD83(NSRS2007)", "GRS80 (ft)"},
    {3587, "NAD 1983 NSRS2007 StatePlane Michigan Central FIPS 2112 (EPSG:3587)", T::LambertConformalConic, -84.36666666666666, 43.31666666666667, 6000000, 0, 1, "NAD83(NSRS2007)", "GRS 80"},
    {3634, "NAD 1983 NSRS2007 StatePlane North Dakota North FIPS 3301 FtI (EPSG:3634)", T::LambertConformalConic, -100.5, 47, 1968503.937007874, 0, 1, "NAD83(NSRS2007)", "GRS80 (ft)"},
    {3734, "NAD 1983 StatePlane Ohio North FIPS 3401 Feet (EPSG:3734)", T::LambertConformalConic, -82.5, 39.66666666666666, 1968500, 0, 1, "NAD 83", "GRS80 (ftUS)"},
    {3665, "NAD 1983 NSRS2007 Texas Centric Mapping System Albers (EPSG:3665)", T::AlbersEqualAreaConic, -100, 18, 1500000, 6000000, 1, "NAD83(NSRS2007)", "GRS 80"},
    {3666, "NAD 1983 NSRS2007 Texas Centric Mapping System Lambert (EPSG:3666)", T::LambertConformalConic, -100, 18, 1500000, 5000000, 1, "NAD83(NSRS2007)", "GRS 80"},
    {3580, "NAD 1983 Northwest Territories Lambert (EPSG:3580)", T::LambertConformalConic, -112, 0, 0, 0, 1, "NAD 83", "GRS 80"},
    {3581, "NAD 1983 CSRS Northwest Territories Lambert (EPSG:3581)", T::LambertConformalConic, -112, 0, 0, 0, 1, "NAD83 (CSRS)", "GRS 80"},
    {3727, "Reunion 1947 TM Reunion (EPSG:3727)", T::TransverseMercator, 55.53333333333333, -21.11666666666667, 160000, 50000, 1, "Reunion 1947", "International 1924"},
    {3706, "NAD 1983 NSRS2007 UTM Zone 59N (EPSG:3706)", T::TransverseMercator, 171, 0, 500000, 0, 0.9996, "NAD83(NSRS2007)", "GRS 80"},
    {3707, "NAD 1983 NSRS2007 UTM Zone 60N (EPSG:3707)", T::TransverseMercator, 177, 0, 500000, 0, 0.9996, "NAD83(NSRS2007)", "GRS 80"},
    {3708, "NAD 1983 NSRS2007 UTM Zone 1N (EPSG:3708)", T::TransverseMercator, -177, 0, 500000, 0, 0.9996, "NAD83(NSRS2007)", "GRS 80"},
    {3726, "NAD 1983 NSRS2007 UTM Zone 19N (EPSG:3726)", T::TransverseMercator, -69, 0, 500000, 0, 0.9996, "NAD83(NSRS2007)", "GRS 80"},
    {3740, "NAD 1983 HARN UTM Zone 10N (EPSG:3740)", T::TransverseMercator, -123, 0, 500000, 0, 0.9996, "NAD83(HARN)", "GRS 80"},
    {3750, "NAD 1983 HARN UTM Zone 4N (EPSG:3750)", T::TransverseMercator, -159, 0, 500000, 0, 0.9996, "NAD83(HARN)", "GRS 80"},
    {3751, "NAD 1983 HARN UTM Zone 5N (EPSG:3751)", T::TransverseMercator, -153, 0, 500000, 0, 0.9996, "NAD83(HARN)", "GRS 80"},
    // Single definitions and runs of 2000-8999.
    {2039, "Israel 1993 / Israeli TM Grid (EPSG:2039)", T::TransverseMercator, 35.204516944, 31.734393611, 219529.584, 626907.39, 1.0000067, "WGS 84", "GRS 80"},
    {2046, "Hartebeesthoek94 / Lo15 (EPSG:2046)", T::TransverseMercatorSouthOrientated, 15, 0, 0, 0, 1, "WGS 84", "WGS 84"},
    {2133, "NZGD2000 / UTM zone 58S (EPSG:2133)", T::Utm, 165, 0, 500000, 10000000, 0.9996, "NZGD2000", "GRS 80"},
    {2136, "Accra / Ghana Grid (EPSG:2136)", T::TransverseMercator, -1, 4.666666666666667, 900000, 0, 0.99975, "Accra", "War Office"},
    {2065, "S-JTSK (Ferro) / Krovak (EPSG:2065)", T::Krovak, 24.8333333333333, 49.5, 0, 0, 0.9999, "S-JTSK (Ferro)", "Bessel 1841"},
    {2169, "Luxembourg 1930 / Gauss (EPSG:2169)", T::TransverseMercator, 6.166666666666667, 49.83333333333334, 80000, 100000, 1, "Luxembourg 1930", "International 1924"},
    {2163, "US National Atlas Equal Area (EPSG:2163)", T::LambertAzimuthalEqualArea, -100, 45, 0, 0, 1, "WGS 84", "Clarke 1866 Authalic Sphere"},
    {2219, "ATS77 / UTM zone 19N (EPSG:2219)", T::TransverseMercator, -69, 0, 500000, 0, 0.9996, "ATS 1977", "ATS 1977"},
    {2314, "Trinidad 1903 / Trinidad Grid (EPSG:2314)", T::Cassini, -61.33333333333334, 10.44166666666667, 283800, 214500, 1, "Trinidad 1903", "Clarke 1858 (ft Clarke)"},
    {2319, "ED50 / TM27 (EPSG:2319)", T::TransverseMercator, 27, 0, 500000, 0, 1, "ED 50", "International 1924"},
    {2325, "ED50 / TM45 (EPSG:2325)", T::TransverseMercator, 45, 0, 500000, 0, 1, "ED 50", "International 1924"},
    {2327, "Xian 1980 / GK zone 13 (EPSG:2327)", T::TransverseMercator, 75, 0, 13500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2334, "Xian 1980 / GK zone 20 (EPSG:2334)", T::TransverseMercator, 117, 0, 20500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2338, "Xian 1980 / GK CM 75E (EPSG:2338)", T::TransverseMercator, 75, 0, 500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2348, "Xian 1980 / GK CM 135E (EPSG:2348)", T::TransverseMercator, 135, 0, 500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2349, "Xian 1980 / 3-degree GK zone 25 (EPSG:2349)", T::TransverseMercator, 75, 0, 25500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2369, "Xian 1980 / 3-degree GK zone 45 (EPSG:2369)", T::TransverseMercator, 135, 0, 45500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2370, "Xian 1980 / 3-degree GK CM 75E (EPSG:2370)", T::TransverseMercator, 75, 0, 500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2390, "Xian 1980 / 3-degree GK CM 135E (EPSG:2390)", T::TransverseMercator, 135, 0, 500000, 0, 1, "Xian 1980", "Xian 1980"},
    {2736, "Tete / UTM zone 36S (EPSG:2736)", T::Utm, 33, 0, 500000, 10000000, 0.9996, "Tete", "Clarke 1866"},
    {2737, "Tete / UTM zone 37S (EPSG:2737)", T::Utm, 39, 0, 500000, 10000000, 0.9996, "Tete", "Clarke 1866"},
    {3005, "NAD83 / BC Albers (EPSG:3005)", T::AlbersEqualAreaConic, -126, 45, 1000000, 0, 1, "NAD 83", "GRS 80"},
    {3408, "NSIDC EASE-Grid North (EPSG:3408)", T::LambertAzimuthalEqualArea, 0, 90, 0, 0, 1, "NSIDC International 1924 Authalic Sphere", "NSIDC Authalic Sphere"},
    {3991, "Puerto Rico State Plane CS of 1927 (EPSG:3991)", T::LambertConformalConic, -66.4333333333333, 17.8333333333333, 500000, 0, 1, "Puerto Rico 1927", "Clarke 1866 (ftUS)"},
    {3994, "WGS 84 / Mercator 41 (EPSG:3994)", T::Mercator, 100, 0, 0, 0, 0.7557992272019596, "WGS 84", "WGS 84"},
    {4087, "WGS 84 / World Equidistant Cylindrical (EPSG:4087)", T::Equirectangular, 0, 0, 0, 0, 1, "WGS 84", "WGS 84"},
    {5179, "KGD2002 / Unified CS (EPSG:5179)", T::TransverseMercator, 127.5, 38, 1000000, 2000000, 0.9996, "WGS 84", "GRS 80"},
    {5243, "ETRS89 / LCC Germany (N) (EPSG:5243)", T::LambertConformalConic, 10.5, 51, 0, 0, 1, "ETRS 89", "GRS 80"},
    {6915, "South East Island 1943 / UTM zone 40N (EPSG:6915)", T::TransverseMercator, 57, 0, 500000, 0, 0.9996, "South East Island 1943", "Clarke 1880 (RGS)"},
    {5714, "MSL height (EPSG:5714)", T::Vertical, 0, 0, 0, 0, 1, "WGS 84", "WGS 84"},
    {7842, "GDA2020 geocentric (EPSG:7842)", T::Geocentric, 0, 0, 0, 0, 1, "GDA2020", "GRS 80"},
};

TEST(StatePlaneAndSingleDefinitions, SpotCodesCarryTheirNamesDatumsAndParameters) {
  for (const Spot& s : kSpots) {
    SCOPED_TRACE(s.code);
    auto r = build_crs(s.code);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const Crs& crs = r.value();
    const ProjectionParams& p = crs.projection().params();
    EXPECT_EQ(crs.name(), s.name);
    EXPECT_EQ(p.kind.tag, s.tag);
    EXPECT_EQ(p.lon0, s.lon0);
    EXPECT_EQ(p.lat0, s.lat0);
    EXPECT_EQ(p.false_easting, s.fe);
    EXPECT_EQ(p.false_northing, s.fn);
    EXPECT_EQ(p.scale, s.scale);
    EXPECT_EQ(crs.datum().name, s.datum);
    EXPECT_EQ(p.ellipsoid.name, s.ellipsoid);
    EXPECT_EQ(p.datum.name, s.code == 3395 ? "WGS 84" : "Custom");
    EXPECT_EQ(p.datum.ellipsoid, p.ellipsoid);
  }
}

TEST(StatePlaneAndSingleDefinitions, PayloadsOfTheSpotCodes) {
  struct Case {
    uint32_t code;
    ProjectionKind kind;
  };
  const Case cases[] = {
      {26979, ProjectionKind::lambert_conformal_conic(37.96666666666667, 37.96666666666667)},
      {2227, ProjectionKind::lambert_conformal_conic(38.43333333333333, 37.06666666666667)},
      {3582, ProjectionKind::lambert_conformal_conic(38.3, 39.45)},
      {7057, ProjectionKind::lambert_conformal_conic(43.2, std::nullopt)},
      {26931, ProjectionKind::hotine_oblique_mercator(323.130102361111, std::nullopt)},
      {3591, ProjectionKind::hotine_oblique_mercator(337.25556, std::nullopt)},
      {3665, ProjectionKind::two_parallels(T::AlbersEqualAreaConic, 27.5, 35)},
      {2133, ProjectionKind::utm(58, true)},
      {2040, ProjectionKind::utm(30, false)},
      {2736, ProjectionKind::utm(36, true)},
      {2085, ProjectionKind::lambert_conformal_conic(22.35, std::nullopt)},
      {2138, ProjectionKind::lambert_conformal_conic(46, 60)},
      {2192, ProjectionKind::lambert_conformal_conic(46.8, 46.8)},
      {2056, ProjectionKind::hotine_oblique_mercator(90, 90)},
      {2057, ProjectionKind::hotine_oblique_mercator(0.5716611944444444, std::nullopt)},
      {3031, ProjectionKind::polar_stereographic(false, -71)},
      {3413, ProjectionKind::polar_stereographic(true, 70)},
      {3410, ProjectionKind::with_lat_ts(T::CylindricalEqualArea, 30)},
      {6933, ProjectionKind::with_lat_ts(T::CylindricalEqualArea, 30)},
      {5243, ProjectionKind::lambert_conformal_conic(48.666666667, 53.666666667)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = build_crs(c.code);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().projection().params().kind, c.kind);
  }
}

TEST(StatePlaneAndSingleDefinitions, FootEllipsoidsAndTheirDatums) {
  // Feet through the ellipsoid's axes only; each row's CRS datum keeps the
  // axes named here.
  struct Case {
    uint32_t code;
    double projection_a, datum_a;
  };
  for (const Case& c : {Case{3991, 20925832.164, 6378206.4}, Case{3992, 20925832.164, 6378206.4},
                        Case{2136, 20926201, 6378300}, Case{2137, 6378300, 6378300},
                        Case{2159, 20926201, 6378300}, Case{2314, 20926348, 6378293.645208759},
                        Case{3582, 6378137 / kUsSurveyFoot, 6378137}}) {
    SCOPED_TRACE(c.code);
    const Crs crs = ok(build_crs(c.code));
    EXPECT_EQ(crs.projection().params().ellipsoid.a, c.projection_a);
    EXPECT_EQ(crs.datum().ellipsoid.a, c.datum_a);
  }
  const Crs sphere = ok(build_crs(3408));
  EXPECT_EQ(sphere.projection().params().ellipsoid.a, 6371228);
  EXPECT_EQ(sphere.projection().params().ellipsoid.e2, 0);
}

TEST(StatePlaneAndSingleDefinitions, NamesAndDatumsOfTheBlock) {
  EXPECT_EQ(std::string(ok(build_crs(3665)).name()).size(), 65u);
  const Crs reunion = ok(build_crs(3727));
  EXPECT_EQ(reunion.datum().name, "Reunion 1947");
  // The datum's shift to WGS 84 is the EPSG one the core routes with.
  EXPECT_EQ(reunion.datum().transform.kind, DatumTransformKind::ThreeParameter);
  EXPECT_EQ(reunion.datum().ellipsoid, catalog::ellipsoid("International 1924"));
  EXPECT_EQ(ok(build_crs(3580)).datum().transform.kind, DatumTransformKind::Helmert);
  EXPECT_EQ(ok(build_crs(3581)).datum().transform.kind, DatumTransformKind::Helmert);
  EXPECT_EQ(ok(build_crs(3740)).datum(), catalog::datum("NAD83(HARN)"));
  // Every State Plane series code carries "NAD 83", whatever its name says.
  for (uint32_t code : {2759u, 3465u, 6355u, 26929u, 7057u, 6784u}) {
    EXPECT_EQ(ok(build_crs(code)).datum(), catalog::datum("NAD 83")) << code;
  }
}

TEST(StatePlaneAndSingleDefinitions, TwinCodesDifferOnlyInTheirNames) {
  const std::pair<uint32_t, uint32_t> twins[] = {
      {6784, 6786}, {3615, 3625}, {3616, 3626}, {5070, 6350}, {5714, 5715}};
  for (const auto& [a, b] : twins) {
    SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
    const Crs x = ok(build_crs(a));
    const Crs y = ok(build_crs(b));
    EXPECT_NE(x.name(), y.name());
    EXPECT_EQ(x.projection().params(), y.projection().params());
    EXPECT_EQ(x.datum(), y.datum());
  }
  // The S-JTSK grids differ in their axes as well: (southing, westing) and
  // the north-orientated (easting, northing), the same point negated and
  // swapped.
  const Crs sw = ok(build_crs(5513));
  const Crs en = ok(build_crs(5514));
  ProjectionParams turned = en.projection().params();
  turned.kind = turned.kind.oriented(GridAxes::SouthWest);
  EXPECT_EQ(sw.projection().params(), turned);
  const auto a = sw.forward(16.6, 49.2), b = en.forward(16.6, 49.2);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().x, -b.value().y);
  EXPECT_EQ(a.value().y, -b.value().x);
  // The Ohio North zone in metres and in US survey feet on two datums.
  const ProjectionParams m = ok(build_crs(3637)).projection().params();
  const ProjectionParams f1 = ok(build_crs(3728)).projection().params();
  const ProjectionParams f2 = ok(build_crs(3734)).projection().params();
  EXPECT_EQ(f1, f2);
  EXPECT_EQ(m.kind, f1.kind);
  EXPECT_EQ(f1.false_easting, 1968500);
  EXPECT_EQ(ok(build_crs(3728)).datum().name, "NAD83(NSRS2007)");
  EXPECT_EQ(ok(build_crs(3734)).datum().name, "NAD 83");
}

// "a-b, c" lists of codes.
std::vector<uint32_t> expand(const std::string& list) {
  std::vector<uint32_t> out;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    const size_t dash = item.find('-');
    const uint32_t first = std::stoul(item.substr(0, dash));
    const uint32_t last = dash == std::string::npos ? first : std::stoul(item.substr(dash + 1));
    for (uint32_t c = first; c <= last; ++c) out.push_back(c);
  }
  return out;
}

TEST(StatePlaneAndSingleDefinitions, CodesOutsideTheRegistryAreRefused) {
  const std::string refused =
      "2008,2036-2038,2139-2147,2155-2156,2171,2181-2187,2194,2199,2244-2245,2293,2297-2298,"
      "2300,2302,2492-2493,2889-2890,2974,2979,2982-2984,2989-2990,3038-3039,3050-3051,3073,"
      "3076,3103-3105,3139,3143,3146-3147,3150-3151,3314-3315,3349,3356-3357,3359,3366,3454,"
      "3752,3774,3778,3782,3785-3787,3792,3803-3811,3813,3817-3824,3830-3831,3842-3843,3853,"
      "3856,3858-3872,3886-3889,3894-3911,3913-3919,3921-3941,3951-3967,3971-3975,3977,"
      "3980-3985,3990,3993,3998-3999,26947";
  const std::vector<uint32_t> codes = expand(refused);
  EXPECT_EQ(codes.size(), 13u + 30u + 153u + 1u);
  for (uint32_t code : codes) {
    SCOPED_TRACE(code);
    auto r = build_crs(code);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ProjectionError::Kind::UnsupportedProjection);
    EXPECT_NE(r.error().text().find("EPSG:" + std::to_string(code) +
                                    " is not in the built-in registry."),
              std::string::npos);
  }
}

TEST(Nad83Block, EveryCodeOfTheRangeBuildsAndOthersAreRefused) {
  for (uint32_t code = 3580; code <= 3751; ++code) {
    SCOPED_TRACE(code);
    auto r = build_epsg_3580_3751(code);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_NE(r.value().name().find("(EPSG:" + std::to_string(code) + ")"), std::string::npos);
    EXPECT_EQ(route_of(code), Route::Nad83Block);
  }
  for (uint32_t code : {3579u, 3752u, 0u}) {
    auto r = build_epsg_3580_3751(code);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "EPSG:" + std::to_string(code) + " is not supported in 3580-3751 family helper");
  }
}

}  // namespace
}  // namespace kxprojection::epsg

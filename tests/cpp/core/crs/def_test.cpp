#include "core/crs/def.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "core/crs/projections/geodesic.h"
#include "tests/cpp/core/crs/python_oracle.h"
#include "support/oracle_skip.h"

namespace gorvex::crs {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Def def_of(const std::string& text) {
  auto d = Def::from_proj(text);
  EXPECT_TRUE(d.ok()) << text << ": " << (d.ok() ? "" : d.error().text());
  return d.ok() ? std::move(d).value() : Def{};
}

// ---- constructor and reader messages

struct ErrorCase {
  const char* proj;
  const char* message;
};

TEST(DefFromProj, RejectsBadStringsWithTheirMessages) {
  const ErrorCase cases[] = {
      {"", "no +proj in ''"},
      {"+proj", "no +proj in '+proj'"},
      {"+init=epsg:abc", "no +proj in '+init=epsg:abc'"},
      {"+init=epsg:1", "unknown EPSG code 1"},
      {"+proj=utm", "utm needs +zone"},
      {"+proj=utm +zone=abc", "utm needs +zone"},
      {"+proj=utm +zone", "utm needs +zone"},
      {"+proj=utm +zone=0.5", "invalid UTM zone"},
      {"+proj=utm +zone=60.5", "invalid UTM zone"},
      {"+proj=utm +zone=61", "invalid UTM zone"},
      {"+proj=utm +zone=nan", "invalid UTM zone"},
      {"+proj=merc +lat_ts=90", "merc: lat_ts must be less than 90°"},
      {"+proj=merc +lat_ts=-91", "merc: lat_ts must be less than 90°"},
      {"+proj=lcc +lat_1=30 +lat_2=-30", "lcc: lat_1 = -lat_2"},
      {"+proj=aea +lat_1=20 +lat_2=-20", "aea: lat_1 = -lat_2"},
      {"+proj=aea", "aea: lat_1 = -lat_2"},
      {"+proj=cea +lat_ts=100", "cea: invalid lat_ts"},
      {"+proj=omerc +lat_0=4 +lonc=102", "omerc: two-point form is not supported"},
      // Values that would poison every point are refused once, up front.
      {"+proj=tmerc +lat_0=nan", "invalid parameter values in '+proj=tmerc +lat_0=nan'"},
      {"+proj=tmerc +x_0=inf", "invalid parameter values in '+proj=tmerc +x_0=inf'"},
      {"+proj=tmerc +k=1e400", "invalid parameter values in '+proj=tmerc +k=1e400'"},
      {"+proj=longlat +a=-5", "invalid parameter values in '+proj=longlat +a=-5'"},
      {"+proj=tmerc +to_meter=0", "invalid parameter values in '+proj=tmerc +to_meter=0'"},
  };
  for (const auto& c : cases) {
    auto d = Def::from_proj(c.proj);
    ASSERT_FALSE(d.ok()) << c.proj;
    EXPECT_EQ(d.error().kind(), Error::Kind::Crs) << c.proj;
    EXPECT_EQ(d.error().message(), c.message) << c.proj;
  }
}

TEST(DefFromProj, UnknownProjectionNamesGoToTheFallbackOrFailWithItsText) {
  Def robin = def_of("+proj=robin +lon_0=10 +x_0=5 +ellps=WGS84");
  ASSERT_TRUE(robin.proj);
  EXPECT_EQ(robin.lam0, 0.0);
  EXPECT_EQ(robin.x0, 0.0);
  auto p = robin.project(10 * kDegToRad, 0.0);
  ASSERT_TRUE(p);
  EXPECT_NEAR((*p)[0], 5.0, 1e-6);  // the fallback applies its own false easting and central meridian
  // The fallback reads +units itself; the definition must not apply it twice.
  Def km = def_of("+proj=robin +lon_0=10 +units=km +ellps=WGS84");
  EXPECT_EQ(km.to_meter, 1000.0);
  auto pm = def_of("+proj=robin +lon_0=10 +ellps=WGS84").project(20 * kDegToRad, 30 * kDegToRad);
  auto pk = km.project(20 * kDegToRad, 30 * kDegToRad);
  ASSERT_TRUE(pm && pk);
  EXPECT_NEAR((*pk)[0] * 1000.0, (*pm)[0], 1e-6);
  auto back = km.unproject((*pk)[0], (*pk)[1]);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[0], 20 * kDegToRad, 1e-9);
  auto bad = Def::from_proj("+proj=no_such_projection");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Crs);
  EXPECT_FALSE(bad.error().message().empty());
}

TEST(DefFromProj, UtmZoneRuleOverridesOtherKeys) {
  Def d = def_of("+proj=utm +zone=33.7 +lon_0=20 +x_0=0 +k=2");
  EXPECT_DOUBLE_EQ(d.lam0, 15 * kDegToRad);
  EXPECT_EQ(d.x0, 500000.0);
  EXPECT_EQ(d.y0, 0.0);
  EXPECT_EQ(def_of("+proj=utm +zone=33 +south").y0, 10000000.0);
  EXPECT_DOUBLE_EQ(def_of("+proj=utm +zone=60").lam0, 177 * kDegToRad);
  // Zone 31 at 3 E on the equator: the false origin itself.
  auto p = def_of("+proj=utm +zone=31 +ellps=WGS84").project(3 * kDegToRad, 0.0);
  ASSERT_TRUE(p);
  EXPECT_NEAR((*p)[0], 500000.0, 1e-9);
  EXPECT_NEAR((*p)[1], 0.0, 1e-9);
}

TEST(DefFromProj, DatumNamesTowgs84AndEllipsoids) {
  Def nad27 = def_of("+proj=longlat +datum=NAD27");
  EXPECT_EQ(nad27.ell, *math::Ell::named("clrk66"));
  EXPECT_FALSE(nad27.ops.empty());
  EXPECT_EQ(nad27.datum, 6267u);
  EXPECT_EQ(nad27.geog, 4267u);

  Def zeros = def_of("+proj=longlat +datum=NAD27 +towgs84=0,0,0");
  EXPECT_TRUE(zeros.ops.empty());
  EXPECT_FALSE(zeros.datum);
  EXPECT_FALSE(zeros.geog);

  Def two = def_of("+proj=longlat +datum=NAD27 +towgs84=1,2");
  EXPECT_EQ(two.ops.size(), nad27.ops.size());
  EXPECT_EQ(two.geog, 4267u);

  Def shift = def_of("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  ASSERT_EQ(shift.ops.size(), 1u);
  EXPECT_EQ(shift.ops[0]->steps.size(), 3u);
  EXPECT_EQ(shift.ops[0]->accuracy, -1.0);
  EXPECT_FALSE(shift.datum);

  Def grs = def_of("+proj=longlat +ellps=GRS80 +datum=NAD27");
  EXPECT_EQ(grs.ell, *math::Ell::named("GRS80"));
  EXPECT_EQ(grs.geog, 4267u);

  // Datum names are PROJ's, as PROJ spells them: another spelling is no
  // datum (read as a bare ellipsoid it would lose its shift).
  EXPECT_FALSE(Def::from_proj("+proj=longlat +datum=nad27").ok());
  EXPECT_FALSE(Def::from_proj("+proj=longlat +ellps=no_such").ok());
  EXPECT_FALSE(Def::from_proj("+proj=longlat +datum=no_such").ok());

  Def ra = def_of("+proj=longlat +ellps=WGS84 +R_A");
  EXPECT_EQ(ra.ell.es, 0.0);
  EXPECT_NEAR(ra.ell.a, 6371007.18, 0.01);
}

TEST(DefFromProj, InitEpsgTakesTheTableRowAndIgnoresOtherKeys) {
  Def d = def_of("+init=EPSG:27700 +proj=merc +ellps=WGS84");
  EXPECT_EQ(d.datum, 6277u);
  EXPECT_EQ(d.geog, 4277u);
  EXPECT_FALSE(d.ops.empty());
  ASSERT_TRUE(d.proj);
  EXPECT_NE(d.proj->debug().find("Tmerc"), std::string::npos);
  EXPECT_EQ(def_of("+init=epsg:4326").datum, 6326u);
}

TEST(DefFromProj, UnitsAxisAndPrimeMeridian) {
  EXPECT_DOUBLE_EQ(def_of("+proj=tmerc +to_meter=1200/3937").to_meter, 0.3048006096012192);
  EXPECT_DOUBLE_EQ(def_of("+proj=tmerc +to_meter=abc +units=ft").to_meter, 0.3048);
  // A unit PROJ does not know is refused, never taken for metres.
  EXPECT_FALSE(Def::from_proj("+proj=tmerc +units=xyz").ok());
  EXPECT_FALSE(Def::from_proj("+proj=tmerc +units=furlong").ok());
  auto axis = [](const char* s) { return std::string(def_of(s).axis.data(), 2); };
  EXPECT_EQ(axis("+proj=tmerc +axis=enu"), "en");
  EXPECT_EQ(axis("+proj=tmerc +axis=wsu"), "ws");
  EXPECT_EQ(axis("+proj=tmerc +axis=NE"), "en");
  EXPECT_EQ(axis("+proj=tmerc +axis=e"), "en");
  EXPECT_NEAR(def_of("+proj=longlat +pm=paris").pm, 2.337229166667 * kDegToRad, 1e-15);
  EXPECT_NEAR(def_of("+proj=longlat +pm=2.5").pm, 2.5 * kDegToRad, 1e-15);
  // PROJ's DMS form; a meridian that is neither is refused, not Greenwich.
  EXPECT_NEAR(def_of("+proj=longlat +pm=2d30").pm, 2.5 * kDegToRad, 1e-15);
  EXPECT_NEAR(def_of("+proj=longlat +pm=2d30W").pm, -2.5 * kDegToRad, 1e-15);
  EXPECT_FALSE(Def::from_proj("+proj=longlat +pm=nowhere").ok());
}

// ---- projecting

TEST(DefProject, LatitudeLimitAndLongitudeWrap) {
  Def proj = def_of("+proj=merc +ellps=WGS84");
  Def geog = def_of("+proj=longlat +ellps=WGS84");
  EXPECT_FALSE(proj.project(0.0, kHalfPi + 2e-12));
  auto g = geog.project(0.0, kHalfPi + 2e-12);
  ASSERT_TRUE(g);
  EXPECT_GT((*g)[1], 90.0);

  auto a = proj.project(1.5 * kPi, 0.3), b = proj.project(-0.5 * kPi, 0.3);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR((*a)[0], (*b)[0], 1e-6);

  EXPECT_DOUBLE_EQ(wrap_lon(-kPi - 1e-9), kPi - 1e-9);
  EXPECT_EQ(wrap_lon(3 * kPi), kPi);
  EXPECT_EQ(wrap_lon(kPi + 5e-13), kPi + 5e-13);  // inside the tolerance: kept
  double huge = wrap_lon(1e300);
  EXPECT_TRUE(huge >= -kPi && huge <= kPi);
}

TEST(DefProject, AxisOrderIsAppliedAndUndone) {
  Def en = def_of("+proj=tmerc +lon_0=10 +ellps=WGS84");
  Def wn = def_of("+proj=tmerc +lon_0=10 +ellps=WGS84 +axis=wnu");
  Def ne = def_of("+proj=tmerc +lon_0=10 +ellps=WGS84 +axis=neu");
  auto p = en.project(12 * kDegToRad, 50 * kDegToRad);
  auto w = wn.project(12 * kDegToRad, 50 * kDegToRad);
  auto n = ne.project(12 * kDegToRad, 50 * kDegToRad);
  ASSERT_TRUE(p && w && n);
  EXPECT_EQ((*w)[0], -(*p)[0]);
  EXPECT_EQ((*w)[1], (*p)[1]);
  EXPECT_EQ((*n)[0], (*p)[1]);
  EXPECT_EQ((*n)[1], (*p)[0]);
  for (const Def* d : {&wn, &ne}) {
    auto xy = d->project(12 * kDegToRad, 50 * kDegToRad);
    auto back = d->unproject((*xy)[0], (*xy)[1]);
    ASSERT_TRUE(back);
    EXPECT_NEAR((*back)[0], 12 * kDegToRad, 1e-12);
    EXPECT_NEAR((*back)[1], 50 * kDegToRad, 1e-12);
  }
}

TEST(DefProject, NonFiniteAndHugeInputsAreRefusedQuickly) {
  const char* strings[] = {"+proj=utm +zone=33", "+proj=poly +lat_0=20", "+proj=ortho +lat_0=40",
                           "+proj=aeqd +lat_0=40", "+proj=nzmg", "+proj=longlat", "+proj=sterea +lat_0=52",
                           "+proj=eqearth", "+proj=krovak +ellps=bessel", "+proj=labrd +lat_0=-18 +azi=18"};
  const double bad[] = {NAN, kInf, -kInf, 1e300, -1e300};
  auto start = std::chrono::steady_clock::now();
  for (const char* s : strings) {
    Def d = def_of(s);
    for (double v : bad) {
      bool finite = std::isfinite(v);
      // A geographic definition checks no latitude range; everything else refuses.
      if (!finite || d.proj) {
        EXPECT_FALSE(d.project(0.1, v)) << s << " lat " << v;
        EXPECT_FALSE(d.unproject(v, 0.0)) << s << " x " << v;
        EXPECT_FALSE(d.unproject(0.0, v)) << s << " y " << v;
      }
      if (!finite) EXPECT_FALSE(d.project(v, 0.1)) << s << " lon " << v;
    }
    (void)d.project(1e300, 0.1);  // wrapped by one fmod: no loop to stall in
  }
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

TEST(DefSameConversion, ComparesSamplesInMetres) {
  EXPECT_FALSE(Def::same_conversion(def_of("+proj=longlat"), def_of("+proj=longlat +pm=paris")));
  EXPECT_TRUE(Def::same_conversion(def_of("+proj=longlat +ellps=WGS84"), def_of("+proj=longlat +ellps=intl")));
  EXPECT_TRUE(Def::same_conversion(def_of("+proj=utm +zone=33 +ellps=WGS84"),
                                   def_of("+proj=tmerc +lon_0=15 +k=0.9996 +x_0=500000 +ellps=WGS84")));
  EXPECT_TRUE(Def::same_conversion(def_of("+proj=utm +zone=33 +units=ft"), def_of("+proj=utm +zone=33")));
  EXPECT_FALSE(Def::same_conversion(def_of("+proj=utm +zone=33"), def_of("+proj=utm +zone=34")));
  EXPECT_FALSE(Def::same_conversion(def_of("+proj=utm +zone=33"), def_of("+proj=longlat")));
}

TEST(DefWktConversion, ReadsTheTextsOwnConversionOnly) {
  const char* utm =
      "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
      "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
      "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
      "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
  auto d = Def::wkt_conversion(utm);
  ASSERT_TRUE(d);
  EXPECT_TRUE(Def::same_conversion(*d, def_of("+proj=utm +zone=33 +ellps=WGS84")));
  EXPECT_TRUE(d->ops.empty());  // no EPSG table, no datum operations
  EXPECT_FALSE(Def::wkt_conversion("PROJCS[\"broken\""));
  EXPECT_FALSE(Def::wkt_conversion("not a crs"));
}

TEST(DefAreas, BoxesInProjectedCoordinates) {
  Def utm = def_of("+proj=merc +ellps=WGS84");
  datum::Op op;
  op.area = {160.6, -55.95, -171.2, -25.88};
  auto boxes = utm.areas(op);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_GT(boxes[0][0], 1.7e7);
  EXPECT_LT(boxes[1][2], -1.8e7);
  op.area = {-180, -90, 180, 90};
  EXPECT_TRUE(utm.areas(op).empty());
  op.area = {1, 2, 3, 4};
  EXPECT_TRUE(def_of("+proj=longlat").areas(op).empty());
  auto one = utm.areas(op);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0][0], 111319.49, 0.01);
}

// ---- national grids

TEST(DefNationalGrids, NzmgOriginAndFixedConstants) {
  Def d = def_of("+proj=nzmg +lat_0=10 +lon_0=10 +x_0=0 +y_0=0 +a=1 +ellps=intl");
  auto p = d.project(173 * kDegToRad, -41 * kDegToRad);
  ASSERT_TRUE(p);
  EXPECT_NEAR((*p)[0], 2510000.0, 1e-6);
  EXPECT_NEAR((*p)[1], 6023150.0, 1e-6);
  EXPECT_EQ(d.ell.a, 6378388.0);
}

TEST(DefNationalGrids, KrovakAxesFollowTheCzechFlag) {
  Def plain = def_of("+proj=krovak +ellps=bessel +x_0=100 +y_0=200");
  Def czech = def_of("+proj=krovak +czech +ellps=bessel +x_0=100 +y_0=200");
  EXPECT_EQ(plain.x0, -100.0);
  EXPECT_EQ(czech.x0, 100.0);
  EXPECT_NEAR(plain.phi0, 49.5 * kDegToRad, 1e-15);
  EXPECT_NEAR(plain.lam0, (24 + 50.0 / 60) * kDegToRad, 1e-15);
  auto a = plain.project(15 * kDegToRad, 50 * kDegToRad), b = czech.project(15 * kDegToRad, 50 * kDegToRad);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR((*a)[0], -(*b)[0], 1e-6);
  EXPECT_NEAR((*a)[1], -(*b)[1], 1e-6);
  // Southing and westing are large positive numbers in the Czech convention.
  EXPECT_GT((*b)[0], 600000.0);
  EXPECT_GT((*b)[1], 1000000.0);
}

TEST(DefNationalGrids, ObliqueMercatorWithGammaOnlyDerivesTheAzimuth) {
  // alpha = asin(D sin gamma) with D of the centre latitude: the same
  // definition as one that states that azimuth explicitly.
  Def g = def_of("+proj=omerc +lat_0=45 +lonc=20 +gamma=10 +k=0.9996 +ellps=WGS84");
  Def ag = def_of("+proj=omerc +lat_0=45 +lonc=20 +alpha=14.20366126940066 +gamma=10 +k=0.9996 +ellps=WGS84");
  auto a = g.project(21 * kDegToRad, 46 * kDegToRad), b = ag.project(21 * kDegToRad, 46 * kDegToRad);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR((*a)[0], (*b)[0], 1e-6);
  EXPECT_NEAR((*a)[1], (*b)[1], 1e-6);
}

// ---- geodesics

TEST(Geodesic, InverseAndDirectAgreeWithKarneysAlgorithms) {
  struct Pair {
    double lat1, lat2, dlon;  // degrees
  };
  const Pair pairs[] = {{0, 0, 1}, {40, 41, 2}, {-33.9, 51.5, 18.4 + 0.1}, {10, -10, 150}, {89, -60, 100},
                        {-45, 45, 90}, {60, 60.001, 0.002}, {0, 0.5, 170}};
  std::string snippet = "g = pyproj.Geod(ellps=\"WGS84\")\n";
  for (const Pair& p : pairs)
    snippet += "az, _, s = g.inv(0, " + std::to_string(p.lat1) + ", " + std::to_string(p.dlon) + ", " +
               std::to_string(p.lat2) + ")\nprint(repr(s), repr(az))\n";
  auto oracle = testing::python_numbers(snippet);
  if (!oracle) GORVEX_ORACLE_SKIP() << "pyproj is not installed";
  ASSERT_EQ(oracle->size(), 2 * std::size(pairs));
  const math::Ell w = math::wgs84();
  for (size_t i = 0; i < std::size(pairs); ++i) {
    const Pair& p = pairs[i];
    SCOPED_TRACE(i);
    double lat1 = std::stod(std::to_string(p.lat1)) * kDegToRad, lat2 = std::stod(std::to_string(p.lat2)) * kDegToRad;
    double dlon = std::stod(std::to_string(p.dlon)) * kDegToRad;
    auto inv = geodesic::inverse(w.es, lat1, 0.0, lat2, dlon);
    ASSERT_TRUE(inv);
    EXPECT_NEAR(inv->s * w.a, (*oracle)[2 * i], 1e-4);
    EXPECT_NEAR(inv->alpha1 * kRadToDeg, (*oracle)[2 * i + 1], 1e-8);
    auto dir = geodesic::direct(w.es, lat1, inv->alpha1, inv->s);
    EXPECT_NEAR(dir.phi2, lat2, 1e-11);
    EXPECT_NEAR(std::remainder(dir.dlam - dlon, 2 * kPi), 0.0, 1e-11);
  }
  auto same = geodesic::inverse(w.es, 0.3, 0.1, 0.3, 0.1);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->s, 0.0);
  EXPECT_EQ(same->alpha1, 0.0);
  // Nearly antipodal: Vincenty's iteration fails, and the direct problem is
  // inverted instead (compared with pyproj in test_aeqd_antipode.py).
  EXPECT_FALSE(geodesic::vincenty_inverse(w.es, 0.0, 0.0, 0.0, kPi * 0.99999));
  auto far = geodesic::inverse(w.es, 0.0, 0.0, 0.0, kPi * 0.99999);
  ASSERT_TRUE(far);
  auto end = geodesic::direct(w.es, 0.0, far->alpha1, far->s);
  EXPECT_NEAR(end.phi2, 0.0, 1e-11);
  EXPECT_NEAR(std::remainder(end.dlam - kPi * 0.99999, 2 * kPi), 0.0, 1e-11);
}

TEST(Aeqd, CentreAndDueNorthDistance) {
  Def d = def_of("+proj=aeqd +lat_0=40 +lon_0=-100 +ellps=WGS84");
  auto c = d.project(-100 * kDegToRad, 40 * kDegToRad);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0], 0.0);
  EXPECT_EQ((*c)[1], 0.0);
  auto back = d.unproject(0.0, 1000000.0);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[0], -100 * kDegToRad, 1e-15);
  auto p = d.project((*back)[0], (*back)[1]);
  EXPECT_NEAR((*p)[0], 0.0, 1e-6);
  EXPECT_NEAR((*p)[1], 1000000.0, 1e-6);
  Def eq = def_of("+proj=aeqd +lat_0=0 +lon_0=0 +ellps=WGS84");
  // The antipode of an equatorial centre: the meridian over the north pole,
  // as pyproj takes it (its length is pyproj's Geod.inv(0, 0, 180, 0)).
  auto anti = eq.project(kPi, 0.0);
  ASSERT_TRUE(anti);
  EXPECT_NEAR((*anti)[0], 0.0, 1e-6);
  EXPECT_NEAR((*anti)[1], 20003931.458625447, 1e-3);
}

}  // namespace
}  // namespace gorvex::crs

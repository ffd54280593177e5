#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/print.h"

#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/proj_string/parser.h"

namespace kxprojection::proj_string {
namespace {

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(ProjStringParser, RejectsWithTheDocumentedMessages) {
  const ErrorCase cases[] = {
      {"+proj=UTM +zone=33", "unsupported projection: PROJ +proj=UTM is not supported by kxprojection"},
      {"+proj=foo", "unsupported projection: PROJ +proj=foo is not supported by kxprojection"},
      // The Peirce quincuncial's layouts and scrolls are PROJ's.
      {"+proj=peirce_q +shape=triangle", "invalid parameter 'shape': peirce_q: invalid value for 'shape' parameter"},
      {"+proj=peirce_q +shape=horizontal +scrollx=1.5",
       "invalid parameter 'scrollx': peirce_q: Invalid value for scrollx: |scrollx| should between -1 and 1"},
      {"+proj=peirce_q +shape=square +lat_0=45",
       "invalid parameter 'lat_0': peirce_q square and diamond layouts take +lat_0=90"},
      // The shape parameter n of the Urmaev forms is required and bounded,
      // as PROJ has it; Foucaut's sinusoidal defaults it to 0.
      {"+proj=urmfps", "invalid parameter 'n': is required"},
      {"+proj=urm5 +n=1.5", "invalid parameter 'n': must be in (0, 1]"},
      {"+proj=fouc_s +n=-1", "invalid parameter 'n': must be in [0, 1]"},
      // Gauss-Schreiber transverse Mercator is not Gall's stereographic
      // either: the library refuses it (the core projects it itself) rather
      // than describe it as Gall's.
      {"+proj=gstmerc", "unsupported projection: PROJ +proj=gstmerc is not supported by kxprojection"},
      {"+proj=hammer +W=0", "invalid parameter 'w': must be > 0"},
      {"+proj=", "unsupported projection: PROJ +proj= is not supported by kxprojection"},
      {"+proj=utm +zone=0", "invalid parameter 'zone': UTM zone 0 is out of range 1..=60"},
      {"+proj=utm +zone=61", "invalid parameter 'zone': UTM zone 61 is out of range 1..=60"},
      {"+proj=utm +zone=255", "invalid parameter 'zone': UTM zone 255 is out of range 1..=60"},
      {"+proj=utm +zone=300", "invalid parameter 'zone': UTM requires +zone=N where N is 1..=60"},
      {"+proj=utm", "invalid parameter 'zone': UTM requires +zone=N where N is 1..=60"},
      {"+proj=utm +zone", "invalid parameter 'zone': UTM requires +zone=N where N is 1..=60"},
      {"+proj=utm +zone=+", "invalid parameter 'zone': UTM requires +zone=N where N is 1..=60"},
      {"+proj=utm +zone=-3", "invalid parameter 'zone': UTM requires +zone=N where N is 1..=60"},
      {"+proj=utm +zone=3a", "invalid parameter 'zone': UTM requires +zone=N where N is 1..=60"},
      {"+proj=lcc +lat_2=40", "invalid parameter 'lat_1': LCC requires +lat_1="},
      {"+proj=aea +lat_1=x +lat_2=40", "invalid parameter 'lat_1': Albers Equal-Area requires +lat_1="},
      {"+proj=aea +lat_1=30", "invalid parameter 'lat_2': Albers Equal-Area requires +lat_2="},
      {"+proj=pconic +lat_2=1", "invalid parameter 'lat_1': Perspective Conic requires +lat_1="},
      {"+proj=euler +lat_1=1", "invalid parameter 'lat_2': Euler conic requires +lat_2="},
      {"+proj=tissot", "invalid parameter 'lat_1': Tissot conic requires +lat_1="},
      {"+proj=murd2 +lat_1=30", "invalid parameter 'lat_2': +proj=murd2 requires +lat_2="},
      {"+proj=vitk1 +lat_2=30", "invalid parameter 'lat_1': +proj=vitk1 requires +lat_1="},
      {"+proj=ccon", "invalid parameter 'lat_1': +proj=ccon requires +lat_1="},
      {"+proj=lagrng +lat_1", "invalid parameter 'lat_1': +proj=lagrng requires +lat_1="},
      // Construction errors pass through unchanged.
      {"+proj=ccon +lat_1=0", "invalid parameter 'lat1': Central Conic requires |lat1| > 0"},
      // Without a projection name there is nothing to build.
      {"", "unsupported projection: PROJ string has no +proj= key"},
      {"  \t ", "unsupported projection: PROJ string has no +proj= key"},
      {"+ellps=WGS84 +datum=WGS84", "unsupported projection: PROJ string has no +proj= key"},
      {"+proj", "unsupported projection: PROJ string has no +proj= key"},
      {"urn:ogc:def:crs:EPSG::4326", "unsupported projection: PROJ string has no +proj= key"},
      {"GEOGCS[\"WGS 84\"]", "unsupported projection: PROJ string has no +proj= key"},
      {"+init=epsg:", "unsupported projection: PROJ string has no +proj= key"},
      {"epsg:x", "unsupported projection: PROJ string has no +proj= key"},
      {"99999999999", "unsupported projection: PROJ string has no +proj= key"},
      // Units and meridians that would silently scale or shift coordinates.
      {"+proj=tmerc +units=furlong", "invalid parameter 'units': unknown unit 'furlong'"},
      {"+proj=tmerc +to_meter=0", "invalid parameter 'to_meter': must be a positive number"},
      {"+proj=tmerc +pm=atlantis", "invalid parameter 'pm': unknown prime meridian 'atlantis'"},
      {"+proj=tmerc +axis=wsu +x_0=5", "invalid parameter 'axis': axis order 'wsu' is not supported for +proj=tmerc"},
      {"+proj=krovak +axis=swu +x_0=5", "invalid parameter 'axis': axis order 'swu' is not supported for +proj=krovak"},
      {"+proj=krovak +axis=wnu", "invalid parameter 'axis': axis order 'wnu' is not supported for +proj=krovak"},
      {"+proj=longlat +pm=paris",
       "unsupported projection: PROJ +pm= on a geographic or geocentric CRS is not supported"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ProjResult<Crs> r = parse_proj_string(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.message);
  }
}

ProjectionKind shaped(ProjectionTag tag, double n, double q, double azimuth) {
  ProjectionKind k = ProjectionKind::plain(tag);
  k.n = n;
  k.q = q;
  k.azimuth = azimuth;
  return k;
}

struct KindCase {
  const char* text;
  ProjectionKind kind;
  double lon0, lat0, fe, fn, scale;
};

// The kind and the common parameters each projection name yields, read
// without building the projection.
TEST(ProjStringParser, SelectsTheKindWithItsPayloadAndCommonParameters) {
  using PK = ProjectionKind;
  using T = ProjectionTag;
  const std::optional<double> none;
  const KindCase cases[] = {
      {"+proj=longlat", PK::plain(T::Geographic), 0, 0, 0, 0, 1},
      {"+proj=geocent", PK::plain(T::Geocentric), 0, 0, 0, 0, 1},
      {"+proj=tmerc +lon_0=9 +lat_0=1 +x_0=5 +y_0=6 +k_0=0.5 +k=0.7", PK::plain(T::TransverseMercator), 9, 1, 5, 6, 0.5},
      {"+proj=tmerc +k=0.7", PK::plain(T::TransverseMercator), 0, 0, 0, 0, 0.7},
      {"+proj=omerc +lonc=7 +alpha=30 +gamma=20", PK::hotine_oblique_mercator(30, 20.0), 7, 0, 0, 0, 1},
      {"+proj=omerc +lon_0=8 +lonc=7 +azimuth=30", PK::hotine_oblique_mercator(30, none), 8, 0, 0, 0, 1},
      {"+proj=somerc +lat_0=46.95 +lon_0=7.44", PK::hotine_oblique_mercator(90, 90.0), 7.44, 46.95, 0, 0, 1},
      {"+proj=utm +zone=33 +south=no", PK::utm(33, true), 15, 0, 500000, 10000000, 0.9996},
      {"+proj=utm +zone=+1 +lon_0=5 +x_0=1 +k=2", PK::utm(1, false), -177, 0, 500000, 0, 0.9996},
      {"+proj=ups", PK::polar_stereographic(true, none), 0, 90, 2000000, 2000000, 0.994},
      {"+proj=ups +south", PK::polar_stereographic(false, none), 0, -90, 2000000, 2000000, 0.994},
      {"+proj=stere +lat_0=90", PK::polar_stereographic(true, none), 0, 90, 0, 0, 1},
      {"+proj=stere +lat_0=-90 +lat_ts=-71", PK::polar_stereographic(false, -71.0), 0, -90, 0, 0, 1},
      {"+proj=stere +lat_0=89.5", PK::plain(T::Stereographic), 0, 89.5, 0, 0, 1},
      {"+proj=stere +lat_0=89", PK::plain(T::Stereographic), 0, 89, 0, 0, 1},
      {"+proj=sterea +lat_0=52", PK::plain(T::ObliqueStereographic), 0, 52, 0, 0, 1},
      // One parallel without lat_0: the origin is on the parallel (PROJ's
      // lcc); an explicit lat_0 stays.
      {"+proj=lcc +lat_1=33", PK::lambert_conformal_conic(33, none), 0, 33, 0, 0, 1},
      {"+proj=lcc +lat_1=33 +lat_0=0", PK::lambert_conformal_conic(33, none), 0, 0, 0, 0, 1},
      {"+proj=lcc +lat_1=33 +lat_2=45", PK::lambert_conformal_conic(33, 45.0), 0, 0, 0, 0, 1},
      {"+proj=aea +lat_1=29.5 +lat_2=45.5", PK::two_parallels(T::AlbersEqualAreaConic, 29.5, 45.5), 0, 0, 0, 0, 1},
      {"+proj=murd3 +lat_1=10 +lat_2=20", PK::two_parallels(T::MurdochIII, 10, 20), 0, 0, 0, 0, 1},
      {"+proj=ccon +lat_1=20", PK::one_parallel(T::CentralConic, 20), 0, 0, 0, 0, 1},
      {"+proj=loxim", PK::one_parallel(T::Loximuthal, 0), 0, 0, 0, 0, 1},
      {"+proj=lagrng", PK::lagrange(0, 2), 0, 0, 0, 0, 1},
      {"+proj=lagrng +lat_1=10", PK::lagrange(10, 2), 0, 0, 0, 0, 1},
      {"+proj=lagrng +lat_1=10 +W=1.4", PK::lagrange(10, 1.4), 0, 0, 0, 0, 1},
      {"+proj=eqc", PK::with_lat_ts(T::Equirectangular, 0), 0, 0, 0, 0, 1},
      {"+proj=plate_carree +lat_ts=30", PK::with_lat_ts(T::Equirectangular, 30), 0, 0, 0, 0, 1},
      {"+proj=cea +lat_ts=30", PK::with_lat_ts(T::CylindricalEqualArea, 30), 0, 0, 0, 0, 1},
      {"+proj=tpeqd +lon_1=1 +lat_1=2 +lon_2=3 +lat_2=4", PK::two_point_equidistant(1, 2, 3, 4), 0, 0, 0, 0, 1},
      {"+proj=geos +h=35785831 +sweep=x", PK::geostationary(35785831, true), 0, 0, 0, 0, 1},
      {"+proj=geos +sweep=xy", PK::geostationary(35786023, false), 0, 0, 0, 0, 1},
      {"+proj=putp4p", PK::plain(T::PutninsP4p), 0, 0, 0, 0, 1},
      // The standard parallels of the world projections, with PROJ's defaults.
      {"+proj=wag3", PK::with_lat_ts(T::WagnerIII, 0), 0, 0, 0, 0, 1},
      {"+proj=wag3 +lat_ts=40", PK::with_lat_ts(T::WagnerIII, 40), 0, 0, 0, 0, 1},
      {"+proj=wink1", PK::with_lat_ts(T::WinkelI, 0), 0, 0, 0, 0, 1},
      {"+proj=wink2 +lat_1=30", PK::with_lat_ts(T::WinkelII, 30), 0, 0, 0, 0, 1},
      {"+proj=wintri", PK::plain(T::WinkelTripel), 0, 0, 0, 0, 1},
      {"+proj=wintri +lat_1=30", PK::with_lat_ts(T::WinkelTripel, 30), 0, 0, 0, 0, 1},
      {"+proj=hammer", PK::plain(T::Hammer), 0, 0, 0, 0, 1},
      // The shape parameters of Foucaut's and Urmaev's sinusoidals (Urmaev
      // V's alpha is carried as the azimuth).
      {"+proj=fouc_s", shaped(T::FoucautSinusoidal, 0, 0, 0), 0, 0, 0, 0, 1},
      {"+proj=fouc_s +n=0.3 +lon_0=5", shaped(T::FoucautSinusoidal, 0.3, 0, 0), 5, 0, 0, 0, 1},
      {"+proj=urmfps +n=0.5", shaped(T::UrmaevFlatPolarSinusoidal, 0.5, 0, 0), 0, 0, 0, 0, 1},
      {"+proj=urm5 +n=0.9 +q=4 +alpha=2", shaped(T::UrmaevV, 0.9, 4, 2), 0, 0, 0, 0, 1},
      {"+proj=urm5 +n=1", shaped(T::UrmaevV, 1, 0, 0), 0, 0, 0, 0, 1},
      {"+proj=igh_o +lon_0=-30", PK::plain(T::InterruptedGoodeHomolosineOcean), -30, 0, 0, 0, 1},
      {"+proj=cart", PK::plain(T::Geocentric), 0, 0, 0, 0, 1},
      {"+proj=tmerc_so", PK::plain(T::TransverseMercatorSouthOrientated), 0, 0, 0, 0, 1},
      {"+proj=bonne_south", PK::plain(T::BonneSouthOrientated), 0, 0, 0, 0, 1},
      // Bonne on its standard parallel lat_1 (the ellipsoidal form).
      {"+proj=bonne +lat_1=60", PK::with_lat_ts(T::Bonne, 60), 0, 0, 0, 0, 1},
      {"+proj=bonne +lat_1=-30 +lon_0=10", PK::with_lat_ts(T::Bonne, -30), 10, 0, 0, 0, 1},
      {"+proj=bonne +lat_1=45 +axis=wsu", PK::with_lat_ts(T::BonneSouthOrientated, 45), 0, 0, 0, 0, 1},
      {"+proj=collg", PK::plain(T::Collignon), 0, 0, 0, 0, 1},
      {"+proj=wag6", PK::plain(T::WagnerVI), 0, 0, 0, 0, 1},
      {"+proj=eck5", PK::plain(T::EckertV), 0, 0, 0, 0, 1},
      // Mercator: Web Mercator only on the 6378137 m sphere; a true-scale
      // parallel sets the equator's scale.
      {"+proj=merc +ellps=GRS80", PK::plain(T::Mercator), 0, 0, 0, 0, 1},
      {"+proj=merc +a=6378137 +b=6378137", PK::plain(T::WebMercator), 0, 0, 0, 0, 1},
      {"+proj=merc +R=6371000", PK::plain(T::Mercator), 0, 0, 0, 0, 1},
      {"+proj=merc +lat_ts=60 +R=6378137", PK::plain(T::Mercator), 0, 0, 0, 0, 0.5000000000000001},
      {"+proj=merc +lat_ts=60 +k=0.9 +R=6378137", PK::plain(T::Mercator), 0, 0, 0, 0, 0.9},
      // Angles: sexagesimal, radians, hemisphere letters, last key wins.
      {"+proj=tmerc +lat_0=45d30'S +lon_0=0.5r", PK::plain(T::TransverseMercator), 28.64788975654116, -45.5, 0, 0, 1},
      {"+proj=tmerc +lon_0=10 +lon_0=20 +lat_0=45N", PK::plain(T::TransverseMercator), 20, 45, 0, 0, 1},
      // Axes: north-first order is not applied; west-south is the
      // south-orientated variant (false origin at zero).
      {"+proj=tmerc +axis=neu +x_0=5", PK::plain(T::TransverseMercator), 0, 0, 5, 0, 1},
      {"+proj=tmerc +axis=wsu +lon_0=29", PK::plain(T::TransverseMercatorSouthOrientated), 29, 0, 0, 0, 1},
      {"+proj=bonne +axis=WSU", PK::plain(T::BonneSouthOrientated), 0, 0, 0, 0, 1},
      // A prime meridian moves the central meridian.
      {"+proj=tmerc +lon_0=3 +pm=paris", PK::plain(T::TransverseMercator), 5.337229166667, 0, 0, 0, 1},
      {"+proj=tpeqd +lon_1=1 +lon_2=3 +lat_2=4 +pm=-10", PK::two_point_equidistant(-9, 0, -7, 4), -10, 0, 0, 0, 1},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ProjResult<CrsDefinition> def = parse_definition(c.text);
    ASSERT_TRUE(def.ok()) << def.error().text();
    const ProjectionParams& p = def->params;
    EXPECT_EQ(p.kind.debug(), c.kind.debug());
    EXPECT_NEAR(p.lon0, c.lon0, 1e-12);
    EXPECT_NEAR(p.lat0, c.lat0, 1e-12);
    EXPECT_EQ(p.false_easting, c.fe);
    EXPECT_EQ(p.false_northing, c.fn);
    EXPECT_DOUBLE_EQ(p.scale, c.scale);
  }
}

// Coordinates come out in the unit the text names: the record's lengths
// are expressed in that unit, the datum's ellipsoid stays in metres.
TEST(ProjStringParser, LinearUnitsScaleTheProjectedCoordinates) {
  const CrsDefinition ft = parse_definition("+proj=tmerc +ellps=GRS80 +units=ft +x_0=1000 +y_0=-50").value();
  EXPECT_DOUBLE_EQ(ft.params.false_easting, 1000 / 0.3048);
  EXPECT_DOUBLE_EQ(ft.params.false_northing, -50 / 0.3048);
  EXPECT_DOUBLE_EQ(ft.params.ellipsoid.a, 6378137 / 0.3048);
  EXPECT_EQ(ft.datum.ellipsoid.a, 6378137);

  const Crs metres = parse_proj_string("+proj=tmerc +ellps=GRS80 +lon_0=-75 +x_0=500000").value();
  const Crs feet = parse_proj_string("+proj=tmerc +ellps=GRS80 +lon_0=-75 +x_0=500000 +units=us-ft").value();
  const XY m = metres.forward(-74, 40).value();
  const XY f = feet.forward(-74, 40).value();
  EXPECT_NEAR(f.x * 1200 / 3937, m.x, 1e-6);
  EXPECT_NEAR(f.y * 1200 / 3937, m.y, 1e-6);
  const XY back = feet.inverse(f.x, f.y).value();
  EXPECT_NEAR(back.x, -74, 1e-10);
  EXPECT_NEAR(back.y, 40, 1e-10);

  // Web Mercator in feet is the Mercator of its sphere in feet.
  const CrsDefinition wm = parse_definition("+proj=webmerc +units=ft").value();
  EXPECT_EQ(wm.params.kind.tag, ProjectionTag::Mercator);
  EXPECT_DOUBLE_EQ(wm.params.ellipsoid.a, 6378137 / 0.3048);
  // Geographic coordinates have no linear unit.
  EXPECT_EQ(parse_definition("+proj=longlat +units=ft").value().params.ellipsoid, Ellipsoid::wgs84());
}

TEST(ProjStringParser, NamesTheCrs) {
  const std::pair<const char*, const char*> cases[] = {
      {"+proj=utm +zone=33 +datum=WGS84 +title=X", "WGS 84 / UTM zone 33N"},
      {"+proj=utm +zone=7 +south", "Custom / UTM zone 7S"},
      {"+proj=utm +zone=32 +datum=etrf89", "ETRS 89 / UTM zone 32N"},
      {"+proj=tmerc +title=My_CRS", "My_CRS"},
      {"+proj=tmerc +title=", ""},
      {"+proj=tmerc +title", "Custom / TMERC"},
      {"+proj=longlat", "Custom / LONGLAT"},
      {"+proj=lcc +lat_1=40 +datum=NAD83", "NAD 83 / LCC"},
  };
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_proj_string(text).value().name(), name);
  }
}

TEST(ProjStringParser, BuildsTheCrsFromTheRecord) {
  const Crs crs = parse_proj_string("+proj=utm +zone=33 +datum=WGS84").value();
  EXPECT_EQ(crs.kind(), ProjectionTag::Utm);
  EXPECT_EQ(crs.datum(), Datum::wgs84());
  EXPECT_EQ(crs.projection().params().datum, Datum::wgs84());
  EXPECT_EQ(epsg::from_proj_string("+proj=utm +zone=33 +datum=WGS84").value().name(), crs.name());
}

// The short EPSG references go to the registry, whatever it answers.
TEST(ProjStringParser, EpsgShortcutsGoToTheRegistry) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"EPSG:4326", 4326},           {"epsg:4326", 4326},          {"+INIT=EPSG:4326", 4326},
      {"4326", 4326},                {"+init=epsg:4326 +proj=merc", 4326},
      {"  EPSG:32633xyz ", 32633},   {"\xC2\xA0" "3857", 3857},    {"epsg:4294967295", 4294967295u},
  };
  for (const auto& [text, code] : cases) {
    SCOPED_TRACE(text);
    const ProjResult<Crs> got = parse_proj_string(text);
    const ProjResult<Crs> want = epsg::build_crs(code);
    ASSERT_EQ(got.ok(), want.ok());
    if (got.ok()) {
      EXPECT_EQ(got->name(), want->name());
    } else {
      EXPECT_EQ(got.error(), want.error());
    }
  }
}

}  // namespace
}  // namespace kxprojection::proj_string

namespace kxprojection::proj_string {
namespace {

// Every projection name of the reader selects a kind (given the parallels
// and zone the conic and UTM names require).
TEST(ProjStringParser, AcceptsEveryProjectionName) {
  const char* names[] = {
      "longlat", "latlong", "lonlat", "latlon", "geog", "geographic", "geocent", "geocentric",
      "ecef", "cart", "webmerc", "wmerc", "web_mercator", "tmerc", "tmerc_ellps", "tmerc_so",
      "aeqd", "laea", "krovak", "ortho", "gnom", "oblique_stereographic", "sterea", "ostere",
      "tob_mer", "tobmerc", "wink2", "wink1", "wintri", "kav_v", "kav5", "kavrayskiy_v",
      "kav_vii", "kavrayskiy_vii", "kav7", "sinu", "moll", "mbtfps", "mbt_s", "mbtfpp", "mbtfpq",
      "nell", "nell_h", "eqearth", "robin", "robin_s", "aitoff", "vandg", "vandg1",
      "van_der_grinten", "hammer", "hammer_eckert", "hatano", "eck1", "eck2", "eck3", "eck4",
      "eck5", "eck6", "wag1", "wag2", "wag3", "wag4", "wag5", "wag6", "mill", "miller", "gall",
      "gall_stere", "gall_peters", "gallpeters", "cea_gall_peters", "behrmann",
      "hobodyer", "hobo_dyer", "natearth", "natural_earth", "natearth2", "natural_earth2",
      "patterson", "times", "fahey", "tcea", "poly", "cass", "bonne", "bonne_so", "bonne_south",
      "crast", "putp4p", "putp1", "putp2", "putp3", "putp3p", "putp5", "putp5p", "putp6",
      "putp6p", "qua_aut", "fouc", "weren", "collg", "merc", "utm", "ups", "stere",
      "eqc", "eqrect", "equirectangular", "plate_carree", "cea", "lcc", "aea", "pconic", "euler",
      "tissot", "murd1", "murd2", "murd3", "vitk1", "ccon", "lagrng", "loxim", "tpeqd", "omerc",
      "hotine", "somerc", "geos", "vandg2", "vandg3", "vandg4", "boggs", "denoy", "gins8", "cc", "tcc",
      "comill", "mbt_fps", "wag7", "larr", "lask", "august", "apian", "bacon", "ortel", "nicol", "goode", "igh",
      "igh_o", "imoll", "imoll_o", "fouc_s",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const ProjResult<CrsDefinition> def =
        parse_definition(std::string("+proj=") + name + " +lat_1=10 +lat_2=20 +zone=1");
    EXPECT_TRUE(def.ok()) << def.error().text();
  }
}

TEST(ProjStringRegistryCode, OnlyTheWebMercatorStringIsItsCode) {
  // The verdicts are PROJ's own (pyproj: CRS(s).to_epsg(min_confidence=100)).
  struct Row {
    const char* text;
    bool web_mercator;
  };
  const Row rows[] = {
      {"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +wktext "
       "+no_defs +type=crs", true},
      {"+proj=merc +lon_0=0 +k=1 +x_0=0 +y_0=0 +a=6378137 +b=6378137 +units=m +nadgrids=@null", true},
      {"+proj=merc +a=6378137 +b=6378137 +k_0=1 +nadgrids=@null", true},
      {"+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +k=1.0 +nadgrids=@null +wktext", true},
      // No null grid: a sphere datum of its own.
      {"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +no_defs", false},
      {"+proj=merc +a=6378137 +b=6378137 +units=m +nadgrids=@null", false},  // no +k
      {"+proj=merc +R=6378137 +k=1 +nadgrids=@null", false},
      {"+proj=merc +a=6378137 +b=6378137 +k=1 +lon_0=10 +nadgrids=@null", false},
      {"+proj=merc +a=6378137 +b=6378137 +k=1 +x_0=5 +nadgrids=@null", false},
      {"+proj=merc +a=6378137 +b=6378137 +k=1 +units=us-ft +nadgrids=@null", false},
      {"+proj=merc +a=6378137 +b=6378137 +k=1 +nadgrids=@null +towgs84=0,0,0", false},
      {"+proj=merc +datum=WGS84 +k=1 +nadgrids=@null", false},
      {"+proj=tmerc +a=6378137 +b=6378137 +k=1 +nadgrids=@null", false},
  };
  for (const Row& r : rows) {
    const std::optional<uint32_t> code = registry_code(r.text);
    EXPECT_EQ(code.has_value(), r.web_mercator) << r.text;
    if (code) EXPECT_EQ(*code, 3857u) << r.text;
  }
}

// The unrotated grid (+no_rot) is its own CRS: not the registry grid it was
// derived from, and never written as the rotated grid (hundreds of
// kilometres away) by a WKT writer that has no method for it.
TEST(ProjStringParser, UnrotatedObliqueMercatorIsNeverTheRotatedGrid) {
  const std::string rotated =
      "+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +k=0.99984 +x_0=804671 +y_0=0 +no_uoff "
      "+gamma=323.130102361111 +ellps=GRS80 +units=m";
  auto turned = epsg::from_proj_string(rotated);
  auto plain = epsg::from_proj_string(rotated + " +no_rot");
  ASSERT_TRUE(turned.ok() && plain.ok());
  EXPECT_FALSE(turned->projection().params().kind.no_rot);
  EXPECT_TRUE(plain->projection().params().kind.no_rot);
  // +no_uoff moves the false origin of the rotated grid only.
  EXPECT_EQ(plain->projection().params().false_easting, 804671.0);
  const auto a = turned->forward(103.0, 3.0), b = plain->forward(103.0, 3.0);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_GT(std::hypot(a->x - b->x, a->y - b->y), 100000.0);
  EXPECT_EQ(epsg::identify_epsg_from_crs(*plain), std::nullopt);
  const std::string wkt = epsg::crs_to_wkt(*plain);
  EXPECT_EQ(wkt.find("Hotine"), std::string::npos) << wkt;
  EXPECT_EQ(wkt.find("Rectified_Skew"), std::string::npos) << wkt;
}

}  // namespace
}  // namespace kxprojection::proj_string

// OGC WKT of registry codes and ESRI WKT of any Crs: exact texts, the method
// table's special rows, and the number forms.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/catalog.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/proj_string/parser.h"
#include "support/python_oracle.h"
#include "support/oracle_skip.h"

namespace kxprojection::epsg {
namespace {

constexpr const char* kWgs84Gt =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS 84\",SPHEROID[\"WGS 84\",6378137.000,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"degree\",0.0174532925199433]]";
constexpr const char* kWgs84Egt =
    "GEOGCS[\"GCS_WGS 84\",DATUM[\"WGS 84\",SPHEROID[\"WGS 84\",6378137.000,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

std::string utm33_parameters(const char* northing) {
  return std::string(
             ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"central_meridian\",15.000000000000],"
             "PARAMETER[\"latitude_of_origin\",0.000000000000],"
             "PARAMETER[\"scale_factor\",0.999600000000],"
             "PARAMETER[\"false_easting\",500000.000000000000],PARAMETER[\"false_northing\",") +
         northing + "]";
}

TEST(OgcWkt, ExactTextsOfTheExampleCodes) {
  const std::pair<uint32_t, std::string> cases[] = {
      {4326, kWgs84Gt},
      {32633, std::string("PROJCS[\"WGS 84 / UTM zone 33N (EPSG:32633)\",") + kWgs84Gt +
                  utm33_parameters("0.000000000000") + ",UNIT[\"metre\",1.0]]"},
      {5715, "VERT_CS[\"MSL depth (EPSG:5715)\",VERT_DATUM[\"WGS 84\",2005],UNIT[\"metre\",1],"
             "AXIS[\"gravity-related depth\",DOWN]]"},
      {3855, "VERT_CS[\"EGM2008 height (EPSG:3855)\",VERT_DATUM[\"WGS 84\",2005],"
             "UNIT[\"metre\",1],AXIS[\"gravity-related height\",UP]]"},
      {5702, "VERT_CS[\"NGVD 29 height (EPSG:5702)\",VERT_DATUM[\"NAD 27\",2005],"
             "UNIT[\"US survey foot\",0.3048006096012192],AXIS[\"gravity-related height\",UP]]"},
      {7842, "GEOCCS[\"GDA2020 geocentric (EPSG:7842)\",DATUM[\"GDA2020\",SPHEROID[\"GRS 80\","
             "6378137.000,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"metre\",1.0]]"},
      // A geographic code outside the bare-geographic list is still written
      // as a geographic CRS.
      {4601, "GEOGCS[\"Antigua 1943\",DATUM[\"Antigua 1943\",SPHEROID[\"Clarke 1880 (RGS)\","
             "6378249.145,293.465000000]],PRIMEM[\"Greenwich\",0.0],"
             "UNIT[\"degree\",0.0174532925199433]]"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    const auto wkt = to_ogc_wkt(code);
    ASSERT_TRUE(wkt);
    EXPECT_EQ(*wkt, text);
  }
  const auto south = to_ogc_wkt(32733);
  ASSERT_TRUE(south);
  EXPECT_NE(south->find("PARAMETER[\"false_northing\",10000000.000000000000]"), std::string::npos);
}

TEST(OgcWkt, CodesOutsideTheRegistryGiveItsError) {
  const auto wkt = to_ogc_wkt(1);
  ASSERT_FALSE(wkt);
  EXPECT_EQ(wkt.error().text(),
            "unsupported projection: EPSG:1 is not in the built-in registry. See "
            "epsg::known_epsg_codes() for supported codes, or construct a ProjectionParams "
            "manually.");
}

TEST(OgcWkt, FootCodesNameTheirUnit) {
  // The registry's CRS of a foot code works in feet: its false easting is
  // 700000 ft, which a "metre" text would misplace by 0.3048.
  const auto wkt = to_ogc_wkt(2222);
  ASSERT_TRUE(wkt);
  EXPECT_NE(wkt->find("PARAMETER[\"false_easting\",700000.000000000000]"), std::string::npos);
  EXPECT_EQ(wkt->substr(wkt->size() - 21), ",UNIT[\"foot\",0.3048]]");
  // An ellipsoid the registry scales into the CRS's unit is written in metres.
  const auto ghana = to_ogc_wkt(2136);
  ASSERT_TRUE(ghana);
  EXPECT_NE(ghana->find("SPHEROID[\"War Office\",6378300.000,"), std::string::npos) << *ghana;
  EXPECT_NE(ghana->find(",UNIT[\"Gold Coast foot\",0.3047997101815088]]"), std::string::npos);
}

TEST(OgcWkt, ProjectionsOnASphereOfTheirOwnNameIt) {
  // EASE-Grid North projects on an authalic sphere under a WGS 84 datum
  // record; the text describes the sphere (inverse flattening 0).
  const auto wkt = to_ogc_wkt(3408);
  ASSERT_TRUE(wkt);
  EXPECT_NE(wkt->find("SPHEROID[\"NSIDC Authalic Sphere\",6371228.000,0.000000000]"),
            std::string::npos)
      << *wkt;
}

Crs make_crs(ProjectionKind kind, const char* name = "Test", Ellipsoid e = Ellipsoid::wgs84()) {
  const Datum datum = catalog::plain_datum("Test datum", e);
  ProjectionParams p{.datum = datum, .kind = kind, .ellipsoid = e, .lon0 = 10, .lat0 = 20,
                     .false_easting = 1000, .false_northing = 2000, .scale = 0.5};
  auto crs = Crs::create(name, datum, p);
  EXPECT_TRUE(crs) << (crs ? "" : crs.error().text());
  return std::move(*crs);
}

std::string method_part(const WktMethod& m) {
  std::string out(m.name);
  for (const auto& [n, v] : m.parameters) out += " " + std::string(n) + "=" + wkt_text::f12(v);
  return out;
}

TEST(OgcWkt, TurnedGridsAreTheEastNorthMethodWithAxisNodesAndNegatedFalseOrigin) {
  // West-orientated Lambert (3173: false origin 700 km, 700 km), the S-JTSK
  // Krovak grid in (southing, westing) and EPSG's south-orientated Bonne on
  // its standard parallel. Readers flip the sign of the method's easting or
  // northing, false origin included, so the text carries −FE where x is
  // reflected about the false origin.
  struct Case {
    uint32_t code;
    const char* method;
    const char* params;  // a run of PARAMETER nodes that must appear
    const char* tail;
  };
  const Case cases[] = {
      {3173, "Lambert_Conformal_Conic_2SP",
       "PARAMETER[\"false_easting\",-700000.000000000000],"
       "PARAMETER[\"false_northing\",700000.000000000000]",
       ",UNIT[\"metre\",1.0],AXIS[\"Westing\",WEST],AXIS[\"Northing\",NORTH]]"},
      // The cone axis azimuth is the registry's 30°17'17.30311".
      {5513, "Krovak",
       "PARAMETER[\"azimuth\",30.2881397527778],PARAMETER[\"pseudo_standard_parallel_1\",78.500000000000],"
       "PARAMETER[\"scale_factor\",0.999900000000]",
       ",UNIT[\"metre\",1.0],AXIS[\"Southing\",SOUTH],AXIS[\"Westing\",WEST]]"},
      // A bare "Krovak" is read as the (southing, westing) grid: the
      // east-north one names its axes.
      {5514, "Krovak", "PARAMETER[\"false_northing\",0.000000000000]",
       ",UNIT[\"metre\",1.0],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]"},
      // The registry's figure has more digits than twelve decimals hold.
      {5017, "Bonne", "PARAMETER[\"standard_parallel_1\",39.6666666666667]",
       ",UNIT[\"metre\",1.0],AXIS[\"Westing\",WEST],AXIS[\"Southing\",SOUTH]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const auto wkt = to_ogc_wkt(c.code);
    ASSERT_TRUE(wkt);
    EXPECT_NE(wkt->find(std::string(",PROJECTION[\"") + c.method + "\"]"), std::string::npos) << *wkt;
    EXPECT_NE(wkt->find(c.params), std::string::npos) << *wkt;
    const std::string tail = c.tail;
    ASSERT_GE(wkt->size(), tail.size());
    EXPECT_EQ(wkt->substr(wkt->size() - tail.size()), tail);
  }
  // An ordinary grid names no axes.
  const auto utm = to_ogc_wkt(32633);
  ASSERT_TRUE(utm);
  EXPECT_EQ(utm->find("AXIS"), std::string::npos);
}

TEST(OgcWkt, TextsOfTurnedGridsReadBackAsTheSameGrid) {
  // Our own reader takes the AXIS nodes as the writer means them: a point
  // projected by the CRS read from the text lands where the registry's CRS
  // puts it (west-orientated Lambert with and without a false origin,
  // S-JTSK Krovak on Greenwich and Ferro, south-orientated Bonne).
  for (uint32_t code : {2218u, 3053u, 3173u, 2065u, 5513u, 5514u, 2963u, 5017u}) {
    SCOPED_TRACE(code);
    const auto built = build_crs(code);
    ASSERT_TRUE(built);
    const auto wkt = to_ogc_wkt(code);
    ASSERT_TRUE(wkt);
    const auto read = Crs::from_wkt(*wkt);
    ASSERT_TRUE(read) << read.error().text();
    const ProjectionParams& p = built->projection().params();
    for (const auto& [dlon, dlat] : {std::pair{0.7, 0.4}, {-0.9, -0.3}}) {
      const auto want = built->forward(p.lon0 + dlon, p.lat0 + dlat);
      const auto got = read->forward(p.lon0 + dlon, p.lat0 + dlat);
      ASSERT_TRUE(want && got);
      EXPECT_NEAR(got->x, want->x, 1e-3);
      EXPECT_NEAR(got->y, want->y, 1e-3);
    }
  }
}

TEST(WktReading, PyprojTextsOfTheSJtskGridsReadAsSouthingWesting) {
  // pyproj's WKT2 texts of the S-JTSK Krovak grids, authority codes
  // removed so that the text itself is read: method "Krovak" with axes
  // south then west is the (southing, westing) grid of the registry.
  const std::string code =
      "import re, sys, warnings\n"
      "warnings.filterwarnings('ignore')\n"
      "import pyproj\n"
      "for c in (2065, 5513):\n"
      "  for v in ('WKT2_2019',):\n"
      "    t = pyproj.CRS.from_epsg(c).to_wkt(v)\n"
      "    t = re.sub(r',(ID|AUTHORITY)\\[\"EPSG\",\"?[0-9]+\"?\\]', '', t)\n"
      "    print(c, t.replace('\\n', ' '))\n";
  const auto run = gorvex_test::run_python_code(code);
  if (!run.ok() || run.out.empty()) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";
  std::istringstream in(run.out);
  std::string line;
  int read = 0;
  while (std::getline(in, line)) {
    const uint32_t c = static_cast<uint32_t>(std::stoul(line));
    const std::string text = line.substr(line.find(' ') + 1);
    SCOPED_TRACE(text);
    ASSERT_EQ(text.find("EPSG"), std::string::npos);
    const auto want_crs = build_crs(c);
    const auto got_crs = Crs::from_wkt(text);
    ASSERT_TRUE(want_crs && got_crs);
    const auto want = want_crs->forward(16.0, 49.5);
    const auto got = got_crs->forward(16.0, 49.5);
    ASSERT_TRUE(want && got);
    EXPECT_NEAR(got->x, want->x, 1e-3);
    EXPECT_NEAR(got->y, want->y, 1e-3);
    ++read;
  }
  EXPECT_EQ(read, 2);
}

TEST(WktMethods, SpecialRowsOfTheTable) {
  const auto ogc = [](const ProjectionKind& k) {
    return method_part(wkt_method(make_crs(k).projection().params(), WktFlavour::Ogc));
  };
  const auto esri = [](const ProjectionKind& k) {
    return method_part(wkt_method(make_crs(k).projection().params(), WktFlavour::Esri));
  };
  using T = ProjectionTag;
  EXPECT_EQ(ogc(ProjectionKind::lambert_conformal_conic(30, std::nullopt)),
            "Lambert_Conformal_Conic_1SP latitude_of_origin=20.000000000000 "
            "central_meridian=10.000000000000 scale_factor=0.500000000000 "
            "false_easting=1000.000000000000 false_northing=2000.000000000000");
  EXPECT_EQ(esri(ProjectionKind::plain(T::WebMercator)),
            "Mercator_Auxiliary_Sphere central_meridian=10.000000000000 "
            "standard_parallel_1=0.000000000000 false_easting=1000.000000000000 "
            "false_northing=2000.000000000000");
  EXPECT_EQ(ogc(ProjectionKind::plain(T::WebMercator)).rfind(
                "Popular_Visualisation_Pseudo_Mercator central_meridian=10.000000000000 "
                "latitude_of_origin=0.000000000000 "
                "scale_factor=1.000000000000",
                0),
            0u);
  for (auto [tag, parallel] : {std::pair{T::GallPeters, 45.0}, {T::Behrmann, 30.0}, {T::HoboDyer, 37.5}}) {
    const std::string text = esri(ProjectionKind::plain(tag));
    EXPECT_EQ(text.substr(0, text.find(' ')), "Cylindrical_Equal_Area");
    EXPECT_NE(text.find("standard_parallel_1=" + wkt_text::f12(parallel)), std::string::npos);
  }
  ProjectionKind polar = ProjectionKind::plain(T::PolarStereographic);
  polar.north = true;
  EXPECT_EQ(ogc(polar).substr(0, ogc(polar).find(' ')), "Polar_Stereographic_Variant_A");
  EXPECT_NE(ogc(polar).rfind("scale_factor=0.5"), std::string::npos);
  polar.lat_ts = 71.0;
  EXPECT_EQ(ogc(polar).substr(0, ogc(polar).find(' ')), "Stereographic_North_Pole");
  EXPECT_NE(ogc(polar).find("standard_parallel_1=71.000000000000"), std::string::npos);
  EXPECT_EQ(esri(ProjectionKind::plain(T::TransverseMercatorSouthOrientated)).substr(0, 37),
            "Transverse_Mercator_South_Orientated ");
  // A rotated grid in ESRI's flavour is the rectified skew orthomorphic
  // method; a grid whose angle is the azimuth stays azimuth-centred.
  EXPECT_EQ(esri(ProjectionKind::hotine_oblique_mercator(53.3, 53.1)).substr(0, 35),
            "Rectified_Skew_Orthomorphic_Center ");
  EXPECT_NE(esri(ProjectionKind::hotine_oblique_mercator(53.3, 53.1)).find("XY_Plane_Rotation=53.1"),
            std::string::npos);
  EXPECT_EQ(esri(ProjectionKind::hotine_oblique_mercator(53.3, std::nullopt)).substr(0, 39),
            "Hotine_Oblique_Mercator_Azimuth_Center ");
  EXPECT_EQ(ogc(ProjectionKind::hotine_oblique_mercator(53.3, 53.1)).substr(0, 39),
            "Hotine_Oblique_Mercator_Azimuth_Center ");
  EXPECT_EQ(ogc(ProjectionKind::plain(T::TransverseMercatorSouthOrientated)).substr(0, 37),
            "Transverse_Mercator_South_Orientated ");
}

TEST(EsriWkt, TextsByKind) {
  const auto wgs84 = build_crs(4326);
  ASSERT_TRUE(wgs84);
  EXPECT_EQ(crs_to_wkt(*wgs84), kWgs84Egt);
  const auto utm = build_crs(32633);
  ASSERT_TRUE(utm);
  EXPECT_EQ(crs_to_wkt(*utm), std::string("PROJCS[\"WGS 84 / UTM zone 33N (EPSG:32633)\",") +
                                  kWgs84Egt + utm33_parameters("0.000000000000") +
                                  ",UNIT[\"Meter\",1.0]]");
  EXPECT_EQ(crs_to_wkt(make_crs(ProjectionKind::plain(ProjectionTag::Vertical), "Height \"x\"")),
            "VERT_CS[\"Height \"\"x\"\"\",VERT_DATUM[\"Test datum\",2005],UNIT[\"Meter\",1.0],"
            "AXIS[\"Height\",UP]]");
  EXPECT_EQ(crs_to_wkt(make_crs(ProjectionKind::plain(ProjectionTag::Geocentric), "Geo")),
            "GEOCCS[\"Geo\",DATUM[\"Test datum\",SPHEROID[\"WGS 84\",6378137.000,298.257223563]],"
            "PRIMEM[\"Greenwich\",0.0],UNIT[\"Meter\",1.0]]");
  const std::string sphere =
      crs_to_wkt(make_crs(ProjectionKind::plain(ProjectionTag::Geographic), "Never shown",
                          Ellipsoid::sphere(6371000)));
  EXPECT_EQ(sphere,
            "GEOGCS[\"GCS_Test datum\",DATUM[\"Test datum\",SPHEROID[\"Sphere\",6371000.000,"
            "0.000000000]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
}

TEST(EsriWkt, MercatorScaleBecomesItsStandardParallel) {
  // ESRI's Mercator has no scale factor; "WGS 84 / Mercator 41" is built
  // with the scale of the 41st parallel and written with that parallel.
  const auto crs = build_crs(3994);
  ASSERT_TRUE(crs);
  const auto [method, params] = esri_projection_params(crs->projection().params());
  EXPECT_EQ(method, "Mercator");
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[1].first, "standard_parallel_1");
  EXPECT_NEAR(params[1].second, 41.0, 1e-9);
  const auto world = build_crs(3395);
  ASSERT_TRUE(world);
  const auto [m2, p2] = esri_projection_params(world->projection().params());
  EXPECT_EQ(p2[1].second, 0.0);
}

TEST(EsriWkt, MercatorParallelOfADefinitionKeepsItsSign) {
  // The scale of a parallel is the same north and south; readers compare
  // the parallel itself, so a definition's southern one stays southern.
  const auto south = from_proj_string("+proj=merc +lat_ts=-41 +lon_0=100 +datum=WGS84 +units=m");
  ASSERT_TRUE(south) << south.error().text();
  const auto [method, params] = esri_projection_params(south->projection().params());
  EXPECT_EQ(method, "Mercator");
  ASSERT_EQ(params.size(), 4u);
  EXPECT_EQ(params[1].first, "standard_parallel_1");
  EXPECT_EQ(params[1].second, -41.0);
  // A scale given with the parallel wins, as in PROJ.
  const auto scaled = from_proj_string("+proj=merc +lat_ts=-41 +k=1 +datum=WGS84");
  ASSERT_TRUE(scaled);
  EXPECT_EQ(esri_projection_params(scaled->projection().params()).second[1].second, 0.0);
}

TEST(WktMethods, HotineByItsNaturalOriginMovesTheFalseOriginBack) {
  // Peninsular Malaysia (EPSG:3375): the engine holds the centre form with
  // the false origin moved to the centre; the natural-origin methods give
  // back the registry's 804671 / 0.
  const auto crs = from_proj_string(
      "+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 "
      "+k=0.99984 +x_0=804671 +y_0=0 +ellps=GRS80 +units=m");
  ASSERT_TRUE(crs) << crs.error().text();
  const ProjectionParams& p = crs->projection().params();
  struct Row {
    WktFlavour flavour;
    bool natural;
    std::string_view name;
    double fe, fn;
  };
  const Row rows[] = {
      {WktFlavour::Ogc, true, "Hotine_Oblique_Mercator", 804671, 0},
      {WktFlavour::Esri, true, "Rectified_Skew_Orthomorphic_Natural_Origin", 804671, 0},
      {WktFlavour::Ogc, false, "Hotine_Oblique_Mercator_Azimuth_Center", p.false_easting, p.false_northing},
      {WktFlavour::Esri, false, "Rectified_Skew_Orthomorphic_Center", p.false_easting, p.false_northing},
  };
  for (const Row& r : rows) {
    const WktMethod m = wkt_method(p, r.flavour, r.natural);
    EXPECT_EQ(m.name, r.name);
    for (const auto& [name, value] : m.parameters) {
      if (name == "false_easting") EXPECT_NEAR(value, r.fe, 1e-6) << r.name;
      if (name == "false_northing") EXPECT_NEAR(value, r.fn, 1e-6) << r.name;
    }
  }
  EXPECT_GT(std::abs(p.false_easting - 804671), 1000.0);
  EXPECT_NE(crs_to_wkt(*crs, true).find("Rectified_Skew_Orthomorphic_Natural_Origin"), std::string::npos);
}

TEST(EsriWkt, ProjectedTextsNameTheUnitTheCrsWorksIn) {
  // A CRS in feet carries its false origin in feet; "Meter" would misplace
  // it by the unit's factor.
  const auto ft = build_crs(2222);
  ASSERT_TRUE(ft);
  const std::string text = crs_to_wkt(*ft);
  EXPECT_NE(text.find("PARAMETER[\"false_easting\",700000.000000000000]"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 21), ",UNIT[\"Foot\",0.3048]]");
  const auto us = from_proj_string(
      "+proj=tmerc +lat_0=0 +lon_0=-81 +k=0.9996 +x_0=1640416.667 +y_0=0 +ellps=GRS80 "
      "+units=us-ft");
  ASSERT_TRUE(us) << us.error().text();
  const std::string us_text = crs_to_wkt(*us);
  // +x_0 is in metres: 1640416.667 m is 5381933.68... US survey feet.
  EXPECT_NE(us_text.find("PARAMETER[\"false_easting\",5381933.68"), std::string::npos) << us_text;
  EXPECT_TRUE(us_text.ends_with(",UNIT[\"Foot_US\",0.3048006096012192]]")) << us_text;
  // A projection on a sphere of its own under a metre CRS stays in metres.
  const auto sphere = build_crs(3408);
  ASSERT_TRUE(sphere);
  const std::string s = crs_to_wkt(*sphere);
  EXPECT_TRUE(s.ends_with(",UNIT[\"Meter\",1.0]]")) << s;
}

}  // namespace
}  // namespace kxprojection::epsg

#include "core/crs/wkt1_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crs/epsg.h"
#include "core/crs/identify.h"
#include "core/crs/spatial_ref.h"
#include "projection_lib/epsg/metadata.h"
#include "support/temp_dir.h"
#include "tests/cpp/core/crs/python_oracle.h"
#include "support/oracle_skip.h"

namespace gorvex::crs::wkt {
namespace {

using kxprojection::Crs;
using kxprojection::Datum;
using kxprojection::Ellipsoid;
using kxprojection::ProjectionKind;
using kxprojection::ProjectionParams;
using kxprojection::ProjectionTag;

Datum datum_named(std::string_view name, Ellipsoid ell = Ellipsoid::wgs84()) {
  Datum d = Datum::wgs84();
  d.name = name;
  d.ellipsoid = ell;
  return d;
}

Crs make_crs(std::string_view name, const Datum& datum, ProjectionKind kind, double lon0 = 0, double lat0 = 0,
             double fe = 0, double fn = 0, double k = 1) {
  ProjectionParams p{.datum = datum,
                     .kind = kind,
                     .ellipsoid = datum.ellipsoid,
                     .lon0 = lon0,
                     .lat0 = lat0,
                     .false_easting = fe,
                     .false_northing = fn,
                     .scale = k};
  auto crs = Crs::create(name, datum, p);
  EXPECT_TRUE(crs.ok()) << name;
  return std::move(crs).value();
}

Crs geographic(std::string_view datum, Ellipsoid ell = Ellipsoid::wgs84()) {
  return make_crs("geo", datum_named(datum, ell), ProjectionKind::plain(ProjectionTag::Geographic));
}

const std::string kWgs84Geogcs =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\","
    "0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";

TEST(WktBuild, TransverseMercatorExampleText) {
  const Crs tm = make_crs("Custom TM", Datum::wgs84(), ProjectionKind::plain(ProjectionTag::TransverseMercator), 9, 0,
                          500000, 0, 0.9996);
  EXPECT_EQ(build(tm, std::nullopt),
            "PROJCS[\"Custom TM\"," + kWgs84Geogcs +
                ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
                "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\","
                "500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
                "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]");
}

TEST(WktBuild, GeographicTextsByDatum) {
  struct Row {
    const char* what;
    Crs crs;
    std::optional<uint32_t> code;
    std::string expected;
  };
  const Ellipsoid hd72 = Ellipsoid::from_a_inv_f("GRS 1967", 6378160, 298.247167427);
  const Row rows[] = {
      {"known datum", geographic("WGS 84"), std::nullopt, kWgs84Geogcs},
      {"known datum with its own code", geographic("WGS 84"), 4326, kWgs84Geogcs},
      {"known datum with another code", geographic("WGS 84"), 4979,
       kWgs84Geogcs.substr(0, kWgs84Geogcs.size() - 1) + ",AUTHORITY[\"EPSG\",\"4979\"]]"},
      {"names match exactly", geographic("WGS84"), std::nullopt,
       "GEOGCS[\"WGS84\",DATUM[\"WGS84\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"degree\",0.0174532925199433]]"},
      {"unknown datum with a code", geographic("Hungarian Datum 1972", hd72), 4237,
       "GEOGCS[\"Hungarian Datum 1972\",DATUM[\"Hungarian_Datum_1972\",SPHEROID[\"GRS 1967\",6378160,"
       "298.247167427]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4237\"]]"},
      {"hyphens and a sphere", geographic("Some-Datum X", Ellipsoid::sphere(6371000)), std::nullopt,
       "GEOGCS[\"Some-Datum X\",DATUM[\"Some_Datum_X\",SPHEROID[\"Sphere\",6371000,0]],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"degree\",0.0174532925199433]]"},
  };
  for (const auto& r : rows) EXPECT_EQ(build(r.crs, r.code), r.expected) << r.what;
}

// The text between `from` and the next `to`, both included.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  const size_t b = text.find(to, a + from.size());
  return b == std::string::npos ? "" : text.substr(a, b + to.size() - a);
}

TEST(WktBuild, ProjectedParametersAndUnits) {
  const Datum wgs = Datum::wgs84();
  auto info = kxprojection::epsg::epsg_info(2227);
  ASSERT_TRUE(info && std::string(info->unit) == "US survey foot");
  auto foot_info = kxprojection::epsg::epsg_info(2222);
  ASSERT_TRUE(foot_info && std::string(foot_info->unit) == "foot");

  // Southern UTM zone 56; under a ftUS code the UTM false origin (500 km,
  // 10,000 km) is given in that foot.
  const Crs utm = make_crs("utm", wgs, ProjectionKind::utm(56, true), 153, 0, 500000, 10000000, 0.9996);
  auto plain = build(utm, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->find("PARAMETER[\"central_meridian\",153],PARAMETER[\"scale_factor\",0.9996],"
                        "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",10000000]"),
            std::string::npos)
      << *plain;
  auto feet = build(utm, 2227);
  ASSERT_TRUE(feet);
  EXPECT_NE(feet->find("PARAMETER[\"false_easting\",1640416.6666666677],"
                       "PARAMETER[\"false_northing\",32808333.333333354],"
                       "UNIT[\"US survey foot\",0.304800609601219,AUTHORITY[\"EPSG\",\"9003\"]]"),
            std::string::npos)
      << *feet;
  // With a code: the registry name and the code close the text.
  EXPECT_TRUE(feet->starts_with("PROJCS[\"" + *SpatialRef::from_epsg(2227).value().name() + "\",")) << *feet;
  EXPECT_TRUE(feet->ends_with(",AUTHORITY[\"EPSG\",\"2227\"]]")) << *feet;
  EXPECT_FALSE(plain->ends_with("\"]]"));  // no authority of its own without a code

  // International feet divide the false origin.
  const Crs tm = make_crs("tm", wgs, ProjectionKind::plain(ProjectionTag::TransverseMercator), -110.1666666666667,
                          31, 213360, 0, 0.9999);
  auto ft = build(tm, 2222);
  ASSERT_TRUE(ft);
  EXPECT_NE(ft->find("PARAMETER[\"false_easting\",700000],PARAMETER[\"false_northing\",0],UNIT[\"foot\",0.3048,"
                     "AUTHORITY[\"EPSG\",\"9002\"]]"),
            std::string::npos)
      << *ft;

  // Families whose metadata names no one unit ("metre/foot", "mixed") take
  // the unit of the code's registry text.
  const Crs utm10 = make_crs("utm", wgs, ProjectionKind::utm(10, false), -123, 0, 500000, 0, 0.9996);
  auto harn_utm = build(utm10, 3740);
  ASSERT_TRUE(harn_utm);
  EXPECT_NE(harn_utm->find("PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,"),
            std::string::npos)
      << *harn_utm;
  const Crs wa = make_crs("lcc", wgs, ProjectionKind::lambert_conformal_conic(47.3333333333333, 45.8333333333333),
                          -120.5, 45.3333333333333, 500000.0001016, 0, 1);
  auto harn_ftus = build(wa, 2927);
  ASSERT_TRUE(harn_ftus);
  EXPECT_NE(harn_ftus->find("UNIT[\"US survey foot\",0.304800609601219,"), std::string::npos) << *harn_ftus;

  struct Row {
    const char* what;
    Crs crs;
    std::string expected;  // the PROJECTION node through the last PARAMETER
  };
  const Row rows[] = {
      {"polar south without true scale",
       make_crs("ps", wgs, ProjectionKind::polar_stereographic(false, std::nullopt), 0, -90, 0, 0, 0.994),
       "PROJECTION[\"Polar_Stereographic\"],PARAMETER[\"latitude_of_origin\",-90],PARAMETER[\"central_meridian\",0],"
       "PARAMETER[\"scale_factor\",0.994],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"},
      {"polar north with true scale",
       make_crs("ps", wgs, ProjectionKind::polar_stereographic(true, 70), -45, 90, 0, 0, 1),
       "PROJECTION[\"Polar_Stereographic\"],PARAMETER[\"latitude_of_origin\",70],PARAMETER[\"central_meridian\",-45],"
       "PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"},
      {"lcc 2sp", make_crs("l", wgs, ProjectionKind::lambert_conformal_conic(33, 45), -96, 23),
       "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"latitude_of_origin\",23],PARAMETER[\"central_"
       "meridian\",-96],PARAMETER[\"standard_parallel_1\",33],PARAMETER[\"standard_parallel_2\",45],"
       "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"},
      {"lcc 1sp", make_crs("l", wgs, ProjectionKind::lambert_conformal_conic(18, std::nullopt), -77, 18, 250000, 150000, 1),
       "PROJECTION[\"Lambert_Conformal_Conic_1SP\"],PARAMETER[\"latitude_of_origin\",18],PARAMETER[\"central_"
       "meridian\",-77],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",250000],PARAMETER[\"false_"
       "northing\",150000]"},
      {"albers", make_crs("a", wgs, ProjectionKind::two_parallels(ProjectionTag::AlbersEqualAreaConic, 29.5, 45.5), -96, 23),
       "PROJECTION[\"Albers_Conic_Equal_Area\"],PARAMETER[\"latitude_of_center\",23],PARAMETER[\"longitude_of_"
       "center\",-96],PARAMETER[\"standard_parallel_1\",29.5],PARAMETER[\"standard_parallel_2\",45.5],"
       "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"},
      {"laea", make_crs("z", wgs, ProjectionKind::plain(ProjectionTag::LambertAzimuthalEqualArea), 10, 52, 4321000, 3210000),
       "PROJECTION[\"Lambert_Azimuthal_Equal_Area\"],PARAMETER[\"latitude_of_center\",52],PARAMETER[\"longitude_of_"
       "center\",10],PARAMETER[\"false_easting\",4321000],PARAMETER[\"false_northing\",3210000]"},
      {"sinusoidal", make_crs("s", wgs, ProjectionKind::plain(ProjectionTag::Sinusoidal), 0.0000001),
       "PROJECTION[\"Sinusoidal\"],PARAMETER[\"longitude_of_center\",0.0000001],PARAMETER[\"false_easting\",0],"
       "PARAMETER[\"false_northing\",0]"},
      {"equirectangular", make_crs("e", wgs, ProjectionKind::with_lat_ts(ProjectionTag::Equirectangular, 30)),
       "PROJECTION[\"Equirectangular\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",0],"
       "PARAMETER[\"standard_parallel_1\",30],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"},
  };
  for (const auto& r : rows) {
    auto text = build(r.crs, std::nullopt);
    ASSERT_TRUE(text) << r.what;
    EXPECT_EQ(between(*text, "PROJECTION[", "],UNIT["), r.expected + ",UNIT[") << r.what;
  }
}

TEST(WktBuild, WebMercatorCarriesItsExtension) {
  auto text = build(Crs::web_mercator(), std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("PROJECTION[\"Mercator_1SP\"],PARAMETER[\"central_meridian\",0],PARAMETER[\"scale_factor\",1],"
                       "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,"
                       "AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
                       "EXTENSION[\"PROJ4\",\"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 "
                       "+k=1 +units=m +nadgrids=@null +wktext +no_defs\"]]"),
            std::string::npos)
      << *text;
}

TEST(WktBuild, QuotesInNamesKeepTheTextReadable) {
  const Crs tm = make_crs("My \"best\" grid", Datum::wgs84(), ProjectionKind::plain(ProjectionTag::TransverseMercator));
  auto text = build(tm, std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("PROJCS[\"My \"\"best\"\" grid\",")) << *text;
}

TEST(FileWkt, ChoosesTableTextThenBuiltTextThenOwnWkt) {
  // A code of the table answers its stored text.
  EXPECT_EQ(file_wkt(SpatialRef::from_epsg(32633).value()), epsg::get(32633)->wkt);

  // A code only kxprojection builds gets an assembled text with the code.
  SpatialRef svy;
  svy.epsg = 6927;
  ASSERT_EQ(epsg::get(6927), nullptr);
  auto svy_text = file_wkt(svy);
  ASSERT_TRUE(svy_text);
  EXPECT_TRUE(svy_text->starts_with("PROJCS[")) << *svy_text;
  EXPECT_TRUE(svy_text->ends_with(",AUTHORITY[\"EPSG\",\"6927\"]]")) << *svy_text;

  // User WKT is rewritten in this writer's form when kxprojection reads it.
  SpatialRef user;
  user.wkt =
      "PROJCS[\"mine\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
      "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
      "UNIT[\"metre\",1]]";
  auto rewritten = file_wkt(user);
  ASSERT_TRUE(rewritten);
  EXPECT_TRUE(rewritten->starts_with("PROJCS[\"mine\"," + kWgs84Geogcs + ",PROJECTION[\"Transverse_Mercator\"]"))
      << *rewritten;

  // A kind without a form here falls back to the value's own WKT.
  SpatialRef cassini;
  cassini.wkt = epsg::get(28191) ? epsg::get(28191)->wkt : std::string();
  ASSERT_TRUE(cassini.wkt->starts_with("PROJCS[")) << *cassini.wkt;
  EXPECT_EQ(file_wkt(cassini), cassini.wkt);

  // Krovak keeps its grid's axes: easting and northing, or the method's own
  // southing and westing (the axes readers go by).
  for (const auto& [proj, axes] : {std::pair{"+proj=krovak +lat_0=49.5 +lon_0=24.8333333333333 +k=0.9999 "
                                             "+ellps=bessel +units=m",
                                             ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]"},
                                   std::pair{"+proj=krovak +axis=swu +lat_0=49.5 +lon_0=24.8333333333333 "
                                             "+k=0.9999 +ellps=bessel +units=m",
                                             ",AXIS[\"Southing\",SOUTH],AXIS[\"Westing\",WEST]]"}}) {
    SpatialRef krovak;
    krovak.proj = proj;
    auto crs = krovak.to_kxp();
    ASSERT_TRUE(crs.ok()) << proj;
    auto text = build(std::move(crs).value(), std::nullopt);
    ASSERT_TRUE(text) << proj;
    EXPECT_NE(text->find("PROJECTION[\"Krovak\"]"), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with(axes)) << *text;
  }

  // Nothing known, nothing written.
  EXPECT_EQ(file_wkt(SpatialRef{}), std::nullopt);
  SpatialRef unknown;
  unknown.epsg = 1;
  EXPECT_EQ(file_wkt(unknown), std::nullopt);
}

// A WKT1 text naming a grid the registry counts northing first, without
// AXIS nodes, reads easting first: parse() writes that order out, and the
// writers that store a definition keep it, while the code alone (and every
// text that says its axes, or names a grid counting easting first) keeps
// the registry's order.
TEST(AxisOrder, TextWithoutAxesStaysEastingFirstBesideItsCode) {
  const std::string laea = epsg::get(3035)->wkt;  // the registry's text, no AXIS nodes
  ASSERT_EQ(laea.find("AXIS["), std::string::npos);
  const std::string east = ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],AUTHORITY[\"EPSG\",\"3035\"]]";
  const std::string north = ",AXIS[\"Northing\",NORTH],AXIS[\"Easting\",EAST],AUTHORITY[\"EPSG\",\"3035\"]]";

  auto text = SpatialRef::parse(laea);
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(text.value().wkt);
  EXPECT_TRUE(text.value().wkt->ends_with(east)) << *text.value().wkt;
  EXPECT_EQ(text.value().epsg, 3035u);
  EXPECT_EQ(written_epsg(text.value()), 3035u);
  EXPECT_TRUE(lists_axes_otherwise(text.value(), 3035));
  EXPECT_TRUE(named_wkt(text.value())->ends_with(east)) << *named_wkt(text.value());
  EXPECT_EQ(prj_wkt(text.value()), named_wkt(text.value()));

  auto coded = SpatialRef::parse("EPSG:3035");
  ASSERT_TRUE(coded.ok());
  EXPECT_EQ(coded.value().wkt, laea);
  EXPECT_FALSE(lists_axes_otherwise(coded.value(), 3035));
  EXPECT_TRUE(named_wkt(coded.value())->ends_with(north)) << *named_wkt(coded.value());
  EXPECT_EQ(prj_wkt(coded.value()), named_wkt(coded.value()));

  // Texts left as given: axes already said (either order), no closing code,
  // a grid counting easting first, a geographic text.
  const size_t at = laea.rfind(",AUTHORITY[\"EPSG\"");
  const std::string said_north = laea.substr(0, at) + north;
  const std::string said_east = laea.substr(0, at) + east;
  const std::string uncoded = laea.substr(0, at) + "]";
  for (const std::string& given : {said_north, said_east, uncoded, epsg::get(32633)->wkt, epsg::get(4326)->wkt}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(with_default_axes(given), std::nullopt);
    auto ref = SpatialRef::parse(given);
    ASSERT_TRUE(ref.ok());
    EXPECT_EQ(ref.value().wkt, given);
  }
  // The axes go beside the closing authority, whatever its keyword, never
  // into an inner node's.
  const std::string closed_by_id = laea.substr(0, at) + ",ID[\"EPSG\",3035]]";
  EXPECT_EQ(with_default_axes(closed_by_id),
            laea.substr(0, at) + ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],ID[\"EPSG\",3035]]");
  EXPECT_FALSE(lists_axes_otherwise(SpatialRef::parse(said_north).value(), 3035));
  EXPECT_TRUE(lists_axes_otherwise(SpatialRef::parse(said_east).value(), 3035));
  // A code whose grid counts easting first never differs from its text.
  EXPECT_FALSE(lists_axes_otherwise(SpatialRef::parse(said_east).value(), 32633));
}

// A datum known by its figure alone: the name its text gave it, else the
// name PROJ gives it (never the engine's "Custom", which readers take for
// another datum).
TEST(FileWkt, UnnamedDatumKeepsItsTextNameOrTakesProjs) {
  struct Row {
    std::optional<std::string> wkt;
    std::optional<std::string> proj;
    std::string geogcs;
  };
  const std::string bessel = ",SPHEROID[\"Bessel 1841\",6377397.155,299.1528128]";
  const Row rows[] = {
      {std::nullopt, "+proj=longlat +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7",
       "GEOGCS[\"unknown\",DATUM[\"Unknown based on Bessel 1841 ellipsoid using "
       "towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7\"" + bessel + ",TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]]"},
      {std::nullopt, "+proj=utm +zone=23 +south +ellps=aust_SA",
       "GEOGCS[\"unknown\",DATUM[\"Unknown based on Australian Natl & S. Amer. 1969 ellipsoid\""},
      // ESRI's name for a datum the catalogue does not know, without the
      // "D_" that makes readers take the text for ESRI's.
      {"GEOGCS[\"GCS_Foo\",DATUM[\"D_Foo_1900\"" + bessel + "],PRIMEM[\"Greenwich\",0],"
       "UNIT[\"Degree\",0.0174532925199433]]",
       std::nullopt, "GEOGCS[\"unknown\",DATUM[\"Foo_1900\"" + bessel + "]"},
      // ESRI's name for a datum known by its figure alone stays whole:
      // readers hold "D_Unknown_based_on_..." itself as the datum's name.
      {"GEOGCS[\"GCS_unknown\",DATUM[\"D_Unknown_based_on_Bessel_1841_ellipsoid\"" + bessel +
           "],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]]",
       std::nullopt, "GEOGCS[\"unknown\",DATUM[\"D_Unknown_based_on_Bessel_1841_ellipsoid\"" + bessel + "]"},
      // A placeholder name says nothing: PROJ's name stands.
      {"GEOGCS[\"x\",DATUM[\"unknown\"" + bessel + "],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]",
       std::nullopt, "GEOGCS[\"unknown\",DATUM[\"Unknown based on Bessel 1841 ellipsoid\"" + bessel + "]"},
  };
  for (const Row& r : rows) {
    SpatialRef ref;
    ref.wkt = r.wkt;
    ref.proj = r.proj;
    const auto text = file_wkt(ref);
    ASSERT_TRUE(text) << r.proj.value_or(r.wkt.value_or(""));
    EXPECT_NE(text->find(r.geogcs), std::string::npos) << *text;
  }
}

// A "D_" datum name makes readers take an OGC text in ESRI's dialect, which
// reads a Hotine grid's rectified grid angle and Krovak's axes otherwise:
// those texts drop the prefix (and lose the datum name either way).
TEST(KeptEsriDatumName, OnlyWhereEsrisDialectReadsTheParametersAlike) {
  const std::string datum = "D_Unknown_based_on_WGS_84_ellipsoid";
  const std::string geogcs = "GEOGCS[\"GCS_unknown\",DATUM[\"" + datum +
                             "\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
                             "UNIT[\"Degree\",0.0174532925199433]]";
  const std::string tm = "PROJCS[\"unknown\"," + geogcs +
                         ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
                         "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",9.0],"
                         "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
  const std::string hotine = "PROJCS[\"unknown\"," + geogcs +
                             ",PROJECTION[\"Rectified_Skew_Orthomorphic_Center\"],PARAMETER[\"False_Easting\",100.0],"
                             "PARAMETER[\"False_Northing\",200.0],PARAMETER[\"Scale_Factor\",0.9996],"
                             "PARAMETER[\"Azimuth\",30.0],PARAMETER[\"Longitude_Of_Center\",-120.0],"
                             "PARAMETER[\"Latitude_Of_Center\",46.0],PARAMETER[\"XY_Plane_Rotation\",20.0],"
                             "UNIT[\"Meter\",1.0]]";
  const struct {
    std::string text;
    bool kept;
  } rows[] = {{geogcs, true}, {tm, true}, {hotine, false}};
  for (const auto& r : rows) {
    auto crs = Crs::from_wkt(r.text);
    ASSERT_TRUE(crs.ok()) << r.text;
    EXPECT_EQ(kept_esri_datum_name(r.text, crs.value()), r.kept ? std::optional<std::string>(datum) : std::nullopt)
        << r.text;
    SpatialRef ref;
    ref.wkt = r.text;
    const auto written = file_wkt(ref);
    ASSERT_TRUE(written) << r.text;
    EXPECT_EQ(written->find("\"" + datum + "\"") != std::string::npos, r.kept) << *written;
  }
}

TEST(FileWktOracle, PyprojReadsWrittenTextsAsTheSameCrs) {
  // Codes built by kxprojection and assembled here; each text must project
  // like the EPSG definition in pyproj and keep its ellipsoid.
  const uint32_t codes[] = {32633, 32756, 3035, 2227, 2222, 3413, 5070, 27700, 3857, 6927,
                           3395,  3031,  2154, 28992, 6933, 4326, 4269};
  const gorvex_test::TempDir tmp("wktw");
  ASSERT_TRUE(tmp.ok());
  const std::filesystem::path dir = tmp.path();
  std::ostringstream list;
  for (uint32_t code : codes) {
    auto crs = Crs::from_epsg(code);
    ASSERT_TRUE(crs.ok()) << code;
    auto text = build(std::move(crs).value(), code);
    ASSERT_TRUE(text) << code;
    const auto path = dir / (std::to_string(code) + ".prj");
    std::ofstream(path) << *text;
    list << "(" << code << ", \"" << path.string() << "\"),";
  }
  const std::string snippet =
      "rows = [" + list.str() +
      "]\n"
      "for code, path in rows:\n"
      " mine = pyproj.CRS(open(path).read())\n"
      // A TOWGS84 node makes a bound CRS; its projection is the source's.
      " mine = mine.source_crs if mine.is_bound else mine\n"
      " ref = pyproj.CRS.from_epsg(code)\n"
      " a = ref.area_of_use\n"
      " lon, lat = (a.west + a.east) / 2, (a.south + a.north) / 2\n"
      " p = pyproj.Transformer.from_crs(ref.geodetic_crs, ref, always_xy=True).transform(lon, lat)\n"
      " q = pyproj.Transformer.from_crs(mine.geodetic_crs, mine, always_xy=True).transform(lon, lat)\n"
      " e1, e2 = ref.ellipsoid, mine.ellipsoid\n"
      " print(code, abs(p[0] - q[0]) + abs(p[1] - q[1]), abs(e1.semi_major_metre - e2.semi_major_metre),"
      " abs(e1.inverse_flattening - e2.inverse_flattening))\n";
  const auto out = testing::python_numbers(snippet);
  if (!out) GORVEX_ORACLE_SKIP() << "pyproj is not available";
  ASSERT_EQ(out->size(), std::size(codes) * 4);
  for (size_t i = 0; i < std::size(codes); ++i) {
    const uint32_t code = static_cast<uint32_t>((*out)[i * 4]);
    EXPECT_LT((*out)[i * 4 + 1], 1e-6) << code;
    EXPECT_LT((*out)[i * 4 + 2], 1e-6) << code;
    EXPECT_LT((*out)[i * 4 + 3], 1e-6) << code;
  }
}

TEST(FileWkt, HotineByItsNaturalOriginKeepsThatForm) {
  // Peninsular Malaysia's grid as PROJ writes it: the false origin at the
  // natural origin. The engine counts from the centre; the texts must not.
  const char* a =
      "+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 "
      "+k=0.99984 +x_0=804671 +y_0=0 +ellps=GRS80 +units=m +no_defs";
  auto ref = SpatialRef::from_proj4(a);
  ASSERT_TRUE(ref.ok());
  const auto ogc = file_wkt(ref.value());
  ASSERT_TRUE(ogc);
  EXPECT_NE(ogc->find("PROJECTION[\"Hotine_Oblique_Mercator\"]"), std::string::npos) << *ogc;
  EXPECT_NE(ogc->find("PARAMETER[\"false_easting\",804671"), std::string::npos) << *ogc;
  ASSERT_TRUE(ref.value().wkt);
  EXPECT_NE(ref.value().wkt->find("Rectified_Skew_Orthomorphic_Natural_Origin"), std::string::npos) << *ref.value().wkt;
  // Both read back as the grid given.
  for (const std::string& text : {*ogc, *ref.value().wkt}) {
    auto back = Crs::from_wkt(text);
    ASSERT_TRUE(back.ok()) << text;
    auto given = ref.value().to_kxp();
    ASSERT_TRUE(given.ok());
    const auto p = back.value().forward(102.5, 4.5), q = given.value().forward(102.5, 4.5);
    ASSERT_TRUE(p.ok() && q.ok());
    EXPECT_NEAR(p.value().x, q.value().x, 1e-6) << text;
    EXPECT_NEAR(p.value().y, q.value().y, 1e-6) << text;
  }
  // Without +no_uoff the centre form stays.
  auto b = SpatialRef::from_proj4(
      "+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 "
      "+k=0.99984 +x_0=804671 +y_0=0 +ellps=GRS80 +units=m +no_defs");
  ASSERT_TRUE(b.ok());
  const auto centre = file_wkt(b.value());
  ASSERT_TRUE(centre);
  EXPECT_NE(centre->find("Hotine_Oblique_Mercator_Azimuth_Center"), std::string::npos) << *centre;
}

TEST(FileWktOracle, PyprojHoldsTextsOfProjStringsEqualToTheStrings) {
  // The OGC text of side files and the ESRI text kept with a PROJ string
  // must be the string's CRS to pyproj, not merely place points alike:
  // Hotine by either origin, Mercator on a southern parallel.
  const char* strings[] = {
      "+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.025796466667 +gamma=323.130102361111 +k=0.99984 "
      "+x_0=804671 +y_0=0 +ellps=GRS80 +units=m +no_defs",
      "+proj=omerc +no_uoff +lat_0=4 +lonc=115 +alpha=53.3158204722222 +gamma=53.1301023611111 +k=0.99984 "
      "+x_0=590476.87 +y_0=442857.65 +ellps=GRS80 +units=m +no_defs",
      "+proj=omerc +no_uoff +lat_0=46 +lonc=-120 +alpha=30 +k=0.9996 +x_0=100 +y_0=200 +ellps=WGS84 +units=m",
      "+proj=omerc +lat_0=46 +lonc=-120 +alpha=30 +gamma=20 +k=0.9996 +x_0=100 +y_0=200 +ellps=WGS84 +units=m",
      "+proj=merc +lat_ts=-41 +lon_0=100 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
  };
  const gorvex_test::TempDir tmp("wktp");
  ASSERT_TRUE(tmp.ok());
  std::ostringstream list;
  int n = 0;
  for (const char* s : strings) {
    auto ref = SpatialRef::from_proj4(s);
    ASSERT_TRUE(ref.ok()) << s;
    const auto ogc = file_wkt(ref.value());
    ASSERT_TRUE(ogc && ref.value().wkt) << s;
    for (const std::string& text : {*ogc, *ref.value().wkt}) {
      const auto path = std::filesystem::path(tmp.path()) / (std::to_string(n++) + ".prj");
      std::ofstream(path) << text;
      list << "(\"" << s << "\", \"" << path.string() << "\"),";
    }
  }
  const std::string snippet = "rows = [" + list.str() +
                              "]\n"
                              "for i, (s, path) in enumerate(rows):\n"
                              " print(i, int(pyproj.CRS(open(path).read()).equals(pyproj.CRS(s))))\n";
  const auto out = testing::python_numbers(snippet);
  if (!out) GORVEX_ORACLE_SKIP() << "pyproj is not available";
  ASSERT_EQ(out->size(), static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ((*out)[i * 2 + 1], 1.0) << strings[i / 2] << (i % 2 ? " (ESRI text)" : " (OGC text)");
}

TEST(FileWktOracle, WestOrientatedGridsProjectInPyprojAsTheRegistryGrid) {
  // West-orientated Lambert cones (with and without a false origin): the
  // text is the ordinary cone with a westward first axis and its false
  // easting negated; pyproj reading it must put points where our grid does
  // (pyproj cannot project EPSG's own definition of these codes).
  const uint32_t codes[] = {2218, 3053, 3173};
  const gorvex_test::TempDir tmp("wktw_west");
  ASSERT_TRUE(tmp.ok());
  std::ostringstream list;
  std::vector<std::pair<double, double>> want;
  for (uint32_t code : codes) {
    auto crs = Crs::from_epsg(code);
    ASSERT_TRUE(crs.ok()) << code;
    const ProjectionParams& p = crs.value().projection().params();
    const double lon = p.lon0 + 0.7, lat = p.lat0 + 0.4;
    const auto xy = crs.value().forward(lon, lat);
    ASSERT_TRUE(xy.ok()) << code;
    want.emplace_back(xy.value().x, xy.value().y);
    auto text = build(std::move(crs).value(), code);
    ASSERT_TRUE(text) << code;
    EXPECT_NE(text->find(",AXIS[\"Westing\",WEST],AXIS[\"Northing\",NORTH]"), std::string::npos) << *text;
    const auto path = std::filesystem::path(tmp.path()) / (std::to_string(code) + ".prj");
    std::ofstream(path) << *text;
    list << "(" << code << ", \"" << path.string() << "\", " << lon << ", " << lat << "),";
  }
  const std::string snippet =
      "rows = [" + list.str() +
      "]\n"
      "for code, path, lon, lat in rows:\n"
      " mine = pyproj.CRS(open(path).read())\n"
      // A TOWGS84 node makes a bound CRS; its projection is the source's.
      " mine = mine.source_crs if mine.is_bound else mine\n"
      " q = pyproj.Transformer.from_crs(mine.geodetic_crs, mine, always_xy=True).transform(lon, lat)\n"
      " print(code, q[0], q[1])\n";
  const auto out = testing::python_numbers(snippet);
  if (!out) GORVEX_ORACLE_SKIP() << "pyproj is not available";
  ASSERT_EQ(out->size(), std::size(codes) * 3);
  for (size_t i = 0; i < std::size(codes); ++i) {
    SCOPED_TRACE(codes[i]);
    EXPECT_NEAR((*out)[i * 3 + 1], want[i].first, 1e-3);
    EXPECT_NEAR((*out)[i * 3 + 2], want[i].second, 1e-3);
  }
}

}  // namespace
}  // namespace gorvex::crs::wkt

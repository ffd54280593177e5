#include "core/crs/identify.h"

#include "core/crs/spatial_ref.h"
#include "projection_lib/epsg/identify.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace gorvex::crs {
namespace {

// A GEOGCS of WGS 84 followed by `tail` inside the top node.
std::string wgs84_geogcs(const std::string& tail) {
  return "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
         "UNIT[\"degree\",0.0174532925199433]" +
         tail + "]";
}

const std::string kNad83Geogcs =
    "GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS 1980\",6378137,298.257222101]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

// A WGS 84 transverse Mercator PROJCS (UTM zone 33N parameters unless
// changed) followed by `tail` inside the top node.
std::string utm33(const std::string& tail, const std::string& false_easting = "500000",
                  const std::string& geog_tail = "") {
  return "PROJCS[\"WGS 84 / UTM zone 33N\"," + wgs84_geogcs(geog_tail) +
         ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],"
         "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\"," +
         false_easting + "],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1" + tail + "]]";
}

// California zone 3 parameters on an unnamed GRS 1980 datum: several NAD83
// realisations tie on them.
std::string california3(const std::string& name) {
  return "PROJCS[\"" + name +
         "\",GEOGCS[\"x\",DATUM[\"x\",SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],"
         "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic_2SP\"],"
         "PARAMETER[\"standard_parallel_1\",38.43333333333333],PARAMETER[\"standard_parallel_2\",37.06666666666667],"
         "PARAMETER[\"latitude_of_origin\",36.5],PARAMETER[\"central_meridian\",-120.5],"
         "PARAMETER[\"false_easting\",2000000],PARAMETER[\"false_northing\",500000],UNIT[\"metre\",1]]";
}

// The text with `child` added as the last child of its top node.
std::string with_last_child(const std::string& text, const std::string& child) {
  return text.substr(0, text.size() - 1) + "," + child + "]";
}

struct Case {
  const char* what;
  std::string text;
  std::optional<uint32_t> code;
};

TEST(ClosingAuthority, ReadsOnlyAnEpsgAuthorityThatClosesTheText) {
  const Case cases[] = {
      {"WKT1 authority", wgs84_geogcs(",AUTHORITY[\"EPSG\",\"4326\"]"), 4326},
      {"unquoted code", wgs84_geogcs(",AUTHORITY[\"EPSG\",4326]"), 4326},
      {"lower case and blanks", wgs84_geogcs(", authority [ \"epsg\" , \"+4326\" ] ") + " \n\t", 4326},
      {"WKT2 id", "GEOGCRS[\"WGS 84\",ID[\"EPSG\",4326]]", 4326},
      {"WKT2 id with a version", "PROJCRS[\"x\",ID[\"EPSG\",32633,\"9.5\"]]", 32633},
      {"id with a nested URI", "GEOGCRS[\"x\",ID[\"EPSG\",4326,URI[\"u\"]]]", std::nullopt},
      {"another authority", wgs84_geogcs(",AUTHORITY[\"ESRI\",\"102100\"]"), std::nullopt},
      {"code that is no number", wgs84_geogcs(",AUTHORITY[\"EPSG\",\"abc\"]"), std::nullopt},
      {"code beyond 32 bits", wgs84_geogcs(",AUTHORITY[\"EPSG\",\"4294967296\"]"), std::nullopt},
      {"authority of an inner node", wgs84_geogcs(",UNIT[\"x\",1,AUTHORITY[\"EPSG\",\"9001\"]]"), std::nullopt},
      {"last child is no authority", wgs84_geogcs(",AXIS[\"Lat\",NORTH]"), std::nullopt},
      {"no closing bracket", "GEOGCS[\"x\",AUTHORITY[\"EPSG\",\"4326\"]", std::nullopt},
      {"one item only", "GEOGCS[\"x\",AUTHORITY[\"EPSG\"]]", std::nullopt},
      {"empty", "", std::nullopt},
      {"brackets only", "]]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(closing_authority(c.text), c.code) << c.what;
}

TEST(IdentifyEpsg, TrustsAClosingAuthorityTheTextDoesNotContradict) {
  EXPECT_EQ(identify_epsg(with_last_child(utm33(""), "AUTHORITY[\"EPSG\",\"32633\"]") + "\n "), 32633u);
  // The text describes UTM zone 33N but closes with 4326 or with zone 34's
  // code: the text's own definition is identified, as pyproj identifies it.
  EXPECT_EQ(identify_epsg(with_last_child(utm33(""), "AUTHORITY[\"EPSG\",\"4326\"]") + "\n "), 32633u);
  EXPECT_EQ(identify_epsg(with_last_child(utm33(""), "AUTHORITY[\"EPSG\",\"32634\"]")), 32633u);
  // A code nobody knows is still taken.
  EXPECT_EQ(identify_epsg(wgs84_geogcs(",AUTHORITY[\"EPSG\",\"999999\"]")), 999999u);
}

TEST(IdentifyEpsg, ScoredIdentificationNeedsAMatchingConversion) {
  const Case cases[] = {
      {"UTM parameters without authority", utm33(""), 32633},
      {"another false easting", utm33("", "400000"), std::nullopt},
      // Stage 1 refuses an id with a nested node; scoring then reads its code,
      // which is geographic and so does not project like the text.
      {"a nested-node id goes to scoring", with_last_child(utm33(""), "ID[\"EPSG\",4326,URI[\"u\"]]"),
       std::nullopt},
      // The last authority is the unit's, a code no CRS has: the text is
      // identified again without its authority items.
      {"unit authority", utm33(",AUTHORITY[\"EPSG\",\"9001\"]"), 32633},
      // The base CRS's authority is not the text's own: scoring finds the
      // code whose figures the text has.
      {"base CRS authority", utm33("", "500000", ",AUTHORITY[\"EPSG\",\"4326\"]"), 32633},
      {"a reference rather than WKT", "EPSG:4326", 4326},
      // WKT2 has no conversion definition of the core's own: the best code is taken.
      {"WKT2 without an id",
       "PROJCRS[\"WGS 84 / UTM zone 33N\",BASEGEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\","
       "ELLIPSOID[\"WGS 84\",6378137,298.257223563,LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,"
       "ANGLEUNIT[\"degree\",0.0174532925199433]]],CONVERSION[\"UTM zone 33N\",METHOD[\"Transverse Mercator\"],"
       "PARAMETER[\"Latitude of natural origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "PARAMETER[\"Longitude of natural origin\",15,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "PARAMETER[\"Scale factor at natural origin\",0.9996,SCALEUNIT[\"unity\",1]],"
       "PARAMETER[\"False easting\",500000,LENGTHUNIT[\"metre\",1]],"
       "PARAMETER[\"False northing\",0,LENGTHUNIT[\"metre\",1]]],CS[Cartesian,2],"
       "AXIS[\"easting\",east,ORDER[1],LENGTHUNIT[\"metre\",1]],AXIS[\"northing\",north,ORDER[2],"
       "LENGTHUNIT[\"metre\",1]]]",
       32633},
      {"no WKT at all", "hello", std::nullopt},
      {"unreadable WKT", "PROJCS[\"x\",", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_epsg(c.text), c.code) << c.what;
}

TEST(IdentifyEpsg, TiesPreferNoRealisationThenTheLowestCode) {
  // NAD83 (26943), NAD83(2011) (6419), NAD83(NSRS2007) (3493) and NAD83(HARN)
  // (2768) California zone 3 tie on these parameters.
  EXPECT_EQ(identify_epsg(california3("unnamed")), 26943u);
  // A text naming a realisation takes the lowest tied code.
  EXPECT_EQ(identify_epsg(california3("HARN zone")), 2768u);
}

TEST(IdentifyEpsg, EqualDefinitionsPreferThePlainDatum) {
  // NAD83, NAD83(HARN) and NAD83(2011) have one definition; a text naming no
  // realisation is the plain one, a text naming one the lowest tied code.
  EXPECT_EQ(identify_epsg(kNad83Geogcs), 4269u);
  std::string harn = kNad83Geogcs;
  harn.replace(harn.find("\"NAD83\""), 7, "\"NAD83(HARN)\"");
  harn.replace(harn.find("North_American_Datum_1983"), 25, "NAD83_High_Accuracy_Reference_Network");
  EXPECT_EQ(identify_epsg(harn), 4152u);
}

// A GEOGCS whose datum, ellipsoid, prime meridian and unit are given.
std::string geogcs(const std::string& datum, const std::string& spheroid, const std::string& primem = "0",
                   const std::string& unit = "\"degree\",0.0174532925199433") {
  return "GEOGCS[\"" + datum + "\",DATUM[\"" + datum + "\",SPHEROID[" + spheroid + "]],PRIMEM[\"p\"," + primem +
         "],UNIT[" + unit + "]]";
}

TEST(IdentifyEpsg, GeographicCodesNeedTheTextsFigureAndDatum) {
  const std::string wgs84 = "\"WGS 84\",6378137,298.257223563";
  const std::string grs80 = "\"GRS 1980\",6378137,298.257222101";
  const Case cases[] = {
      {"WGS 84 without authority", geogcs("WGS_1984", wgs84), 4326},
      {"NAD83 without authority", geogcs("North_American_Datum_1983", grs80), 4269},
      // A sphere of its own: no registry CRS sits on it.
      {"custom ellipsoid", geogcs("custom", "\"custom\",6378000,300"), std::nullopt},
      // The name says WGS 84, the numbers say Clarke 1866.
      {"WGS 84 named on another ellipsoid", geogcs("WGS_1984", "\"Clarke 1866\",6378206.4,294.9786982"),
       std::nullopt},
      {"WGS 84 flattening off by 1e-5", geogcs("WGS_1984", "\"WGS 84\",6378137,298.25723356"), std::nullopt},
      {"WGS 84 from Paris", geogcs("WGS_1984", wgs84, "2.33722917"), std::nullopt},
      {"WGS 84 in grads", geogcs("WGS_1984", wgs84, "0", "\"grad\",0.01570796326794897"), std::nullopt},
      // Many geographic CRSs sit on GRS 1980; an unnamed datum is none of
      // them in particular.
      {"unnamed GRS 1980 datum", geogcs("unnamed", grs80), std::nullopt},
      {"unnamed GRS 1980 datum, short name", geogcs("x", grs80), std::nullopt},
      // A datum known by its name alone: Beijing 1954 and Pulkovo 1942 share
      // Krassowsky's ellipsoid, DHDN shares Bessel's with a dozen others.
      {"Beijing 1954 by its datum's name", geogcs("Beijing_1954", "\"Krassowsky 1940\",6378245,298.3"), 4214},
      {"DHDN by its datum's name", geogcs("Deutsches_Hauptdreiecksnetz", "\"Bessel 1841\",6377397.155,299.1528128"),
       4314},
      {"DHDN in WKT2",
       "GEOGCRS[\"DHDN\",DATUM[\"Deutsches Hauptdreiecksnetz\",ELLIPSOID[\"Bessel 1841\",6377397.155,299.1528128,"
       "LENGTHUNIT[\"metre\",1]]],PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "CS[ellipsoidal,2],AXIS[\"latitude\",north,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "AXIS[\"longitude\",east,ANGLEUNIT[\"degree\",0.0174532925199433]]]",
       4314},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_epsg(c.text), c.code) << c.what;
}

TEST(EsriUnknownDatumName, OnlyEsrisNameForAFigureAlone) {
  const std::string tail = "\",SPHEROID[\"Bessel_1841\",6377397.155,299.1528128]],PRIMEM[\"Greenwich\",0.0],"
                           "UNIT[\"Degree\",0.0174532925199433]]";
  const std::string head = "GEOGCS[\"GCS_unknown\",DATUM[\"";
  EXPECT_EQ(esri_unknown_datum_name(head + "D_Unknown_based_on_Bessel_1841_ellipsoid" + tail),
            "D_Unknown_based_on_Bessel_1841_ellipsoid");
  EXPECT_EQ(esri_unknown_datum_name(head + "d_unknown_based_on_Bessel_1841_ellipsoid" + tail),
            "d_unknown_based_on_Bessel_1841_ellipsoid");
  for (const char* other : {"Unknown based on Bessel 1841 ellipsoid", "D_Unknown", "D_Bessel_1841", "Custom"})
    EXPECT_EQ(esri_unknown_datum_name(head + other + tail), std::nullopt) << other;
}

TEST(WktName, FirstQuotedStringWithoutRegistrySuffix) {
  struct Row {
    const char* text;
    std::optional<std::string> name;
  };
  const Row rows[] = {
      {"PROJCS[\"WGS 84 / UTM zone 33N (EPSG:32633)\",GEOGCS[\"WGS 84\"]]", "WGS 84 / UTM zone 33N"},
      {"GEOGCS[\"a (EPSG:1) b (EPSG:2)\"]", "a (EPSG:1) b"},
      {"GEOGCS[\"odd (EPSG:4326) tail\"]", "odd (EPSG:4326) tail"},
      {"GEOGCS[\"plain\"]", "plain"},
      {"GEOGCS[\"\",DATUM[\"d\"]]", ""},
      {"GEOGCS[x]", std::nullopt},
      {"GEOGCS[\"open", std::nullopt},
      // A doubled quote is one quote of the name, wherever it stands.
      {"PROJCS[\"a\"\"b\",GEOGCS[\"c\"]]", "a\"b"},
      {"GEOGCS[\"\"\"q\"\"\"]", "\"q\""},
      {"GEOGCS[\"x\"\"\"\"y (EPSG:9)\"]", "x\"\"y"},
      {"GEOGCS[\"a\"\"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(wkt_name(r.text), r.name) << r.text;
}

TEST(LooksLikeWkt, KeywordBeforeTheFirstBracket) {
  for (const char* yes : {"GEOGCS[", " projcs [", "GEOCCS(", "geogcrs[", "PROJCRS", "GEODCRS[", "VERTCRS[",
                          "VERT_CS[", "COMPD_CS[", "BOUNDCRS[", "GeodeticCRS[", "COMPOUNDCRS[", "PROJECTEDCRS[",
                          "GEOGRAPHICCRS["})
    EXPECT_TRUE(looks_like_wkt(yes)) << yes;
  for (const char* no : {"", "[", "EPSG:4326", "GEOG CS[", "LOCAL_CS[", "+proj=longlat", "GEOGCSX["})
    EXPECT_FALSE(looks_like_wkt(no)) << no;
}

}  // namespace
}  // namespace gorvex::crs

namespace gorvex::crs {
namespace {

// An ESRI text of a Gauss-Kruger grid: no axes, so the registry's copy of the
// grid with easting first (EPSG:5677, "(E-N)") fits as well as EPSG:31467,
// which every other reader names.
TEST(IdentifyEpsgAxisCopies, TheMainCrsWinsOverItsAxisOrderCopy) {
  const std::string text =
      R"(PROJCS["DHDN_3_Degree_Gauss_Zone_3",GEOGCS["GCS_Deutsches_Hauptdreiecksnetz",)"
      R"(DATUM["D_Deutsches_Hauptdreiecksnetz",SPHEROID["Bessel_1841",6377397.155,299.1528128]],)"
      R"(PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Gauss_Kruger"],)"
      R"(PARAMETER["False_Easting",3500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",9.0],)"
      R"(PARAMETER["Scale_Factor",1.0],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]])";
  EXPECT_EQ(identify_epsg(text), 31467u);
  EXPECT_TRUE(kxprojection::epsg::is_axis_variant(5677));
  EXPECT_FALSE(kxprojection::epsg::is_axis_variant(31467));
}

// ESRI texts of registry grids, as pyproj writes them, name those grids: a
// transverse Mercator on a UTM zone's figures (not the zone's copy in another
// axis order), ESRI's pole form of polar stereographic, and a datum the
// projection library knows only by its figures, matched by its name.
TEST(IdentifyEpsgEsriTexts, RegistryGridsByTheirEsriText) {
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {
      {R"(PROJCS["ETRS_1989_UTM_Zone_32N",GEOGCS["GCS_ETRS_1989",DATUM["D_ETRS_1989",)"
       R"(SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)"
       R"(PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],)"
       R"(PARAMETER["Central_Meridian",9.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],)"
       R"(UNIT["Meter",1.0]])",
       25832},
      {R"(PROJCS["WGS_1984_NSIDC_Sea_Ice_Polar_Stereographic_North",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",)"
       R"(SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)"
       R"(PROJECTION["Stereographic_North_Pole"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],)"
       R"(PARAMETER["Central_Meridian",-45.0],PARAMETER["Standard_Parallel_1",70.0],UNIT["Meter",1.0]])",
       3413},
      {R"(PROJCS["Jamaica_Grid",GEOGCS["GCS_Jamaica_1969",DATUM["D_Jamaica_1969",)"
       R"(SPHEROID["Clarke_1866",6378206.4,294.978698213898]],PRIMEM["Greenwich",0.0],)"
       R"(UNIT["Degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic"],PARAMETER["False_Easting",250000.0],)"
       R"(PARAMETER["False_Northing",150000.0],PARAMETER["Central_Meridian",-77.0],PARAMETER["Standard_Parallel_1",18.0],)"
       R"(PARAMETER["Scale_Factor",1.0],PARAMETER["Latitude_Of_Origin",18.0],UNIT["Meter",1.0]])",
       24200},
      // ESRI's RGF 1993 is the registry's RGF93 v1.
      {R"(PROJCS["RGF_1993_Lambert_93",GEOGCS["GCS_RGF_1993",DATUM["D_RGF_1993",)"
       R"(SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)"
       R"(PROJECTION["Lambert_Conformal_Conic"],PARAMETER["False_Easting",700000.0],)"
       R"(PARAMETER["False_Northing",6600000.0],PARAMETER["Central_Meridian",3.0],PARAMETER["Standard_Parallel_1",49.0],)"
       R"(PARAMETER["Standard_Parallel_2",44.0],PARAMETER["Latitude_Of_Origin",46.5],UNIT["Meter",1.0]])",
       2154},
      // Hotine grids: the rotation of the rectified skew orthomorphic
      // methods is their grid angle; GDM 2000 is ESRI's short name.
      {R"(PROJCS["GDM_2000_MRSO_Peninsular_Malaysia",GEOGCS["GCS_GDM_2000",DATUM["D_GDM_2000",)"
       R"(SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)"
       R"(PROJECTION["Rectified_Skew_Orthomorphic_Natural_Origin"],PARAMETER["False_Easting",804671.0],)"
       R"(PARAMETER["False_Northing",0.0],PARAMETER["Scale_Factor",0.99984],PARAMETER["Azimuth",-36.9742035333334],)"
       R"(PARAMETER["Longitude_Of_Center",102.25],PARAMETER["Latitude_Of_Center",4.0],)"
       R"(PARAMETER["XY_Plane_Rotation",-36.8698976388889],UNIT["Meter",1.0]])",
       3375},
      {R"(PROJCS["Timbalai_1948_RSO_Borneo_Meters",GEOGCS["GCS_Timbalai_1948",DATUM["D_Timbalai_1948",)"
       R"(SPHEROID["Everest_Definition_1967",6377298.556,300.8017]],PRIMEM["Greenwich",0.0],)"
       R"(UNIT["Degree",0.0174532925199433]],PROJECTION["Rectified_Skew_Orthomorphic_Center"],)"
       R"(PARAMETER["False_Easting",590476.87],PARAMETER["False_Northing",442857.65],PARAMETER["Scale_Factor",0.99984],)"
       R"(PARAMETER["Azimuth",53.3158204722222],PARAMETER["Longitude_Of_Center",115.0],PARAMETER["Latitude_Of_Center",4.0],)"
       R"(PARAMETER["XY_Plane_Rotation",53.1301023611111],UNIT["Meter",1.0]])",
       29873},
  };
  for (const auto& c : cases) EXPECT_EQ(identify_epsg(c.text), c.code) << c.text;
  // The same Malaysian grid turned by another angle is no registry grid.
  std::string turned = cases[4].text;
  const size_t at = turned.find("-36.8698976388889");
  ASSERT_NE(at, std::string::npos);
  turned.replace(at, 17, "-30.0");
  EXPECT_EQ(identify_epsg(turned), std::nullopt);
}

// A datum the text calls unknown is its own, even with the shift of a
// registry datum: pyproj's WKT1 of a Bessel grid with DHDN's shift is not
// DHDN / Gauss-Kruger zone 3, and is written as its own definition.
TEST(IdentifyEpsgOtherDatums, AnUnknownDatumWithARegistryShiftGivesNoCode) {
  const std::string text =
      R"(PROJCS["unknown",GEOGCS["unknown",DATUM["Unknown based on Bessel 1841 ellipsoid using )"
      R"(towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7",SPHEROID["Bessel 1841",6377397.155,299.1528128],)"
      R"(TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],PRIMEM["Greenwich",0],)"
      R"(UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],)"
      R"(PARAMETER["central_meridian",9],PARAMETER["scale_factor",1],PARAMETER["false_easting",3500000],)"
      R"(PARAMETER["false_northing",0],UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH]])";
  EXPECT_EQ(identify_epsg(text), std::nullopt);
  EXPECT_EQ(written_epsg(SpatialRef::from_wkt(text)), std::nullopt);
  // The same figures under the datum's name are the registry's grid.
  std::string named = text;
  const std::string unknown =
      "Unknown based on Bessel 1841 ellipsoid using towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7";
  named.replace(named.find(unknown), unknown.size(), "Deutsches_Hauptdreiecksnetz");
  EXPECT_EQ(identify_epsg(named), 31467u);
}

// A text on another ellipsoid than the code it names by its projection and
// zone is none of the WGS 84 grids, whatever its name says.
TEST(IdentifyEpsgOtherDatums, AWgs84NameOnAnotherEllipsoidGivesNoWgs84Code) {
  const std::string text =
      R"(PROJCS["WGS_1984_UTM_Zone_23S",GEOGCS["GCS_unknown",DATUM["D_Unknown_based_on_GRS_1967_Truncated_ellipsoid",)"
      R"(SPHEROID["GRS_1967_Truncated",6378160.0,298.25]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)"
      R"(PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",10000000.0],)"
      R"(PARAMETER["Central_Meridian",-45.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],)"
      R"(UNIT["Meter",1.0]])";
  EXPECT_NE(identify_epsg(text), 32723u);
  EXPECT_FALSE(datum_stands_for(text, 32723));
  EXPECT_FALSE(text_stands_for(text, 32723));
  SpatialRef ref;
  ref.wkt = text;
  ref.epsg = 32723;  // a stored code the text does not stand for is not written
  EXPECT_NE(written_epsg(ref), 32723u);
}

// The writers' rule: a code named alone is kept; a text gives the code it is
// identified as, whatever code was stored beside it.
TEST(WrittenEpsg, TheIdentifiedCodeOrNone) {
  SpatialRef coded;
  coded.epsg = 3035;
  EXPECT_EQ(written_epsg(coded), 3035u);
  auto registry = SpatialRef::from_epsg(27700);
  ASSERT_TRUE(registry.ok());
  EXPECT_EQ(written_epsg(registry.value()), 27700u);
  SpatialRef proj;
  proj.proj = "+proj=utm +zone=23 +south +ellps=aust_SA +units=m";
  EXPECT_NE(written_epsg(proj), 32723u);
  proj.proj = "+proj=utm +zone=33 +datum=WGS84 +units=m";
  EXPECT_EQ(written_epsg(proj), 32633u);
  // A PROJ string on a bare ellipsoid names no datum: of the many grids on
  // GRS 1980 (ETRS89, HTRS96, ...) none is picked, though a code stored with
  // it stands. A shift alone names no datum either: the text's datum is an
  // unknown one that happens to carry DHDN's shift (pyproj holds it unequal
  // to EPSG:31467 too).
  auto bare = SpatialRef::from_proj4("+proj=utm +zone=33 +ellps=GRS80 +units=m");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(written_epsg(bare.value()), std::nullopt);
  SpatialRef stored = bare.value();
  stored.epsg = 25833;
  EXPECT_EQ(written_epsg(stored), 25833u);
  auto shifted = SpatialRef::from_proj4(
      "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
      "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m");
  ASSERT_TRUE(shifted.ok());
  EXPECT_EQ(written_epsg(shifted.value()), std::nullopt);
}

}  // namespace
}  // namespace gorvex::crs

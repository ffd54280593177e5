#include <gtest/gtest.h>

#include <cmath>

#include "projection_lib/print.h"

#include "projection_lib/wkt/wkt_builder.h"

namespace kxprojection {
namespace {

const std::string kGeogcs =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

ProjResult<wkt::WktDefinition> definition(const std::string& text) {
  KX_ASSIGN_OR_RETURN(WktNode root, WktParser(text).parse());
  return wkt::definition_from_node(root);
}

std::string projcs(const std::string& projection, const std::string& params,
                   const std::string& unit = "UNIT[\"metre\",1]", const std::string& geogcs = kGeogcs) {
  return "PROJCS[\"p\"," + geogcs + ",PROJECTION[\"" + projection + "\"]" + params + "," + unit + "]";
}

TEST(WktBuilder, RejectsWithTheDocumentedMessages) {
  const std::pair<std::string, const char*> cases[] = {
      {"COMPD_CS[\"c\"," + projcs("Transverse_Mercator", "") + "]", "compound WKT requires compound_from_wkt()"},
      {"COMPOUNDCRS[\"c\"]", "compound WKT requires compound_from_wkt()"},
      {"LOCAL_CS[\"x\"]", "unsupported WKT root 'localcs'"},
      {"ENGCRS[\"x\"]", "unsupported WKT root 'engcrs'"},
      {"PROJCS[\"p\"," + kGeogcs + ",UNIT[\"metre\",1]]", "WKT1 projected CRS is missing PROJECTION"},
      {"PROJCS[\"p\"," + kGeogcs + ",PROJECTION[],UNIT[\"metre\",1]]", "WKT1 projected CRS is missing PROJECTION"},
      {"PROJCRS[\"p\"," + kGeogcs + ",CONVERSION[\"c\",PARAMETER[\"x\",1]]]", "WKT2 conversion is missing METHOD"},
      {"PROJCS[\"p\",PROJECTION[\"Transverse_Mercator\"]]", "projected WKT missing geographic base CRS"},
      {projcs("Web_Mercator", ""), "unsupported WKT projection method 'webmercator'"},
      {"PROJCRS[\"p\"," + kGeogcs + ",CONVERSION[\"c\",METHOD[\"Colombia Urban\"]]]",
       "unsupported WKT projection method 'colombiaurban'"},
      {projcs("Utm", ""), "unsupported WKT projection method 'utm'"},
      {projcs("Albers_Equal_Area_Conic", ""), "unsupported WKT projection method 'albersequalareaconic'"},
      {"GEOGCS[\"g\",PRIMEM[\"Greenwich\",0]]", "WKT missing DATUM/GEODETICDATUM"},
      // Geographic coordinates are Greenwich degrees; anything else would
      // be read as such.
      {"GEOGCS[\"NTF (Paris)\",DATUM[\"NTF\",SPHEROID[\"Clarke 1880 (IGN)\",6378249.2,293.4660212936269]],"
       "PRIMEM[\"Paris\",2.33722917],UNIT[\"degree\",0.0174532925199433]]",
       "geographic CRS with a prime meridian other than Greenwich"},
      {"GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378137,298.257223563]],UNIT[\"grad\",0.0157079632679489]]",
       "geographic CRS with an angular unit other than degree"},
      {"GEOGCRS[\"NTF (Paris)\",DATUM[\"NTF\",ELLIPSOID[\"Clarke 1880 (IGN)\",6378249.2,293.4660212936269]],"
       "CS[ellipsoidal,2],AXIS[\"latitude\",north,ANGLEUNIT[\"grad\",0.0157079632679489]],"
       "AXIS[\"longitude\",east,ANGLEUNIT[\"grad\",0.0157079632679489]]]",
       "geographic CRS with an angular unit other than degree"},
      {"BOUNDCRS[TARGETCRS[" + kGeogcs + "]]", "WKT bound CRS is missing SOURCECRS"},
      {"BOUNDCRS[SOURCECRS[BOUNDCRS[SOURCECRS[" + kGeogcs + "]]]]", "unsupported WKT root 'boundcrs'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const ProjResult<Crs> r = epsg::from_wkt(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ProjectionError::unsupported_projection(message));
  }
}

TEST(WktBuilder, BuildsGeographicGeocentricAndVerticalCrss) {
  const Crs wgs84 = Crs::from_wkt(kGeogcs).value();
  EXPECT_EQ(wgs84.name(), "WGS 84");
  EXPECT_EQ(wgs84.kind(), ProjectionTag::Geographic);
  EXPECT_EQ(wgs84.datum(), *datum::known_datum("WGS 84"));
  EXPECT_EQ(wgs84.projection().params().scale, 1.0);

  const Crs unnamed = epsg::from_wkt("GEOGCS[DATUM[\"x\",SPHEROID[\"y\",6378137,0]]]").value();
  EXPECT_EQ(unnamed.name(), "Unnamed geographic CRS");
  EXPECT_EQ(unnamed.datum().name, "Custom");
  EXPECT_EQ(unnamed.datum().ellipsoid, Ellipsoid::sphere(6378137));

  // WKT2 geographic CRS with the datum inside a base node.
  const Crs geod = epsg::from_wkt("GEODCRS[\"x\",BASEGEODCRS[\"b\",DATUM[\"ETRS89\",ELLIPSOID[\"GRS 80\",6378137,298.257222101]]]]").value();
  EXPECT_EQ(geod.datum().name, "ETRS 89");

  const Crs geocentric = epsg::from_wkt("GEOCCS[\"c\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]]]").value();
  EXPECT_EQ(geocentric.kind(), ProjectionTag::Geocentric);

  const Crs vertical = epsg::from_wkt("VERT_CS[\"NAVD88 height\",VERT_DATUM[\"x\",2005],UNIT[\"metre\",1]]").value();
  EXPECT_EQ(vertical.name(), "NAVD88 height");
  EXPECT_EQ(vertical.kind(), ProjectionTag::Vertical);
  EXPECT_EQ(vertical.datum(), Datum::wgs84());
}

struct ParamCase {
  std::string text;
  ProjectionKind kind;
  double lon0, lat0, fe, fn, scale;
};

TEST(WktBuilder, MapsMethodsAndParametersOntoTheRecord) {
  using PK = ProjectionKind;
  using T = ProjectionTag;
  const std::optional<double> none;
  const double deg = 0.0174532925199433 * 180 / 3.141592653589793;  // degrees through the unit
  const std::string tm = "PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],"
                         "PARAMETER[\"false_easting\",500000]";
  const ParamCase cases[] = {
      {projcs("Transverse_Mercator", "," + tm), PK::plain(T::TransverseMercator), 9.000000000000002, 0, 500000, 0, 0.9996},
      // The later of two names for the central meridian wins.
      {projcs("Transverse_Mercator", ",PARAMETER[\"central_meridian\",3],PARAMETER[\"Central Meridian\",5]"),
       PK::plain(T::TransverseMercator), 5 * deg, 0, 0, 0, 1},
      // Latitude of origin for TM; the latitude of centre for centre methods.
      {projcs("Transverse_Mercator", ",PARAMETER[\"latitude_of_origin\",10],PARAMETER[\"latitude_of_center\",20]"),
       PK::plain(T::TransverseMercator), 0, 10 * deg, 0, 0, 1},
      {projcs("Azimuthal_Equidistant", ",PARAMETER[\"latitude_of_origin\",10],PARAMETER[\"latitude_of_center\",20]"),
       PK::plain(T::AzimuthalEquidistant), 0, 20 * deg, 0, 0, 1},
      {projcs("Krovak", ",PARAMETER[\"latitude_of_origin\",10],PARAMETER[\"latitude_of_center\",20]"),
       PK::plain(T::Krovak), 0, 20 * deg, 0, 0, 1},
      {projcs("Lambert_Conformal_Conic", ",PARAMETER[\"standard_parallel_1\",40]"),
       PK::lambert_conformal_conic(40 * deg, none), 0, 0, 0, 0, 1},
      {projcs("Lambert_Conformal_Conic", ",PARAMETER[\"standard_parallel_1\",40],PARAMETER[\"standard_parallel_2\",45]"),
       PK::lambert_conformal_conic(40 * deg, 45 * deg), 0, 0, 0, 0, 1},
      {projcs("Lambert_Conformal_Conic_2SP", ",PARAMETER[\"latitude_of_origin\",30]"),
       PK::lambert_conformal_conic(30 * deg, 30 * deg), 0, 30 * deg, 0, 0, 1},
      {projcs("Lambert_Conic_Near_Conformal", ",PARAMETER[\"latitude_of_origin\",30],PARAMETER[\"standard_parallel_1\",40]"),
       PK::lambert_conformal_conic(30 * deg, none), 0, 30 * deg, 0, 0, 1},
      {projcs("Albers", ",PARAMETER[\"latitude_of_origin\",30]"),
       PK::two_parallels(T::AlbersEqualAreaConic, 30 * deg, 30 * deg), 0, 30 * deg, 0, 0, 1},
      {projcs("Polar_Stereographic_Variant_A", ",PARAMETER[\"latitude_of_natural_origin\",-90]"),
       PK::polar_stereographic(false, none), 0, -90 * deg, 0, 0, 1},
      // ESRI's pole forms have the pole as origin, as the registry's grids do.
      {projcs("Stereographic_North_Pole", ""), PK::polar_stereographic(true, 90.0), 0, 90 * deg, 0, 0, 1},
      {projcs("Stereographic_South_Pole", ",PARAMETER[\"standard_parallel_1\",-71]"),
       PK::polar_stereographic(false, -71 * deg), 0, -90 * deg, 0, 0, 1},
      // The WKT1 writers' Polar_Stereographic: variant A at a pole, else the
      // latitude of origin is the true-scale parallel.
      {projcs("Polar_Stereographic", ",PARAMETER[\"latitude_of_origin\",90],PARAMETER[\"scale_factor\",0.994]"),
       PK::polar_stereographic(true, none), 0, 90 * deg, 0, 0, 0.994},
      {projcs("Polar_Stereographic", ",PARAMETER[\"latitude_of_origin\",-71]"),
       PK::polar_stereographic(false, -71 * deg), 0, -90, 0, 0, 1},
      {projcs("Mercator_Auxiliary_Sphere", ""), PK::plain(T::WebMercator), 0, 0, 0, 0, 1},
      {projcs("Mercator_1SP", ""), PK::plain(T::Mercator), 0, 0, 0, 0, 1},
      {projcs("Hotine_Oblique_Mercator_Azimuth_Center", ",PARAMETER[\"azimuth\",30]"),
       PK::hotine_oblique_mercator(30 * deg, none), 0, 0, 0, 0, 1},
      {projcs("Hotine_Oblique_Mercator_Azimuth_Center", ",PARAMETER[\"azimuth\",30],PARAMETER[\"rectified_grid_angle\",20]"),
       PK::hotine_oblique_mercator(30 * deg, 20 * deg), 0, 0, 0, 0, 1},
      {projcs("Rectified_Skew_Orthomorphic_Center", ",PARAMETER[\"azimuth\",30]"),
       PK::hotine_oblique_mercator(30 * deg, 30 * deg), 0, 0, 0, 0, 1},
      {projcs("Two_Point_Equidistant", ",PARAMETER[\"longitude_of_1st_point\",1],PARAMETER[\"latitude_of_2nd_point\",4]"),
       PK::two_point_equidistant(1 * deg, 0, 0, 4 * deg), 0, 0, 0, 0, 1},
      {projcs("Geostationary_Satellite", ""), PK::geostationary(35785831, false), 0, 0, 0, 0, 1},
      {projcs("Lagrange", ""), PK::lagrange(0, 1.4), 0, 0, 0, 0, 1},
      {projcs("Murdoch_III", ",PARAMETER[\"standard_parallel_1\",10]"),
       PK::two_parallels(T::MurdochIII, 10 * deg, 0), 0, 0, 0, 0, 1},
      {projcs("Central_Conic", ",PARAMETER[\"latitude_of_origin\",30]"),
       PK::one_parallel(T::CentralConic, 30 * deg), 0, 30 * deg, 0, 0, 1},
      {projcs("Plate_Carree", ",PARAMETER[\"standard_parallel_1\",30]"),
       PK::with_lat_ts(T::Equirectangular, 30 * deg), 0, 0, 0, 0, 1},
      {projcs("Eckert_IV", ""), PK::plain(T::EckertIV), 0, 0, 0, 0, 1},
      {projcs("Crasterparabolic", ""), PK::plain(T::Craster), 0, 0, 0, 0, 1},
      {projcs("IGAC_Plano_Cartesiano", ",PARAMETER[\"Height\",2550]"),
       PK::plain(T::TransverseMercator), 0, 0, 0, 0, 0.9995999089989096},
      {projcs("Double_Stereographic", ""), PK::plain(T::ObliqueStereographic), 0, 0, 0, 0, 1},
      // Bonne on its standard parallel (WKT1), or on the latitude of
      // natural origin (the EPSG method); neither gives the spherical 45°.
      {projcs("Bonne", ",PARAMETER[\"standard_parallel_1\",60]"), PK::with_lat_ts(T::Bonne, 60 * deg), 0, 0, 0, 0,
       1},
      {projcs("Bonne", ",PARAMETER[\"latitude_of_origin\",-30]"), PK::with_lat_ts(T::Bonne, -30 * deg), 0,
       -30 * deg, 0, 0, 1},
      {projcs("Bonne", ""), PK::plain(T::Bonne), 0, 0, 0, 0, 1},
      // A prime meridian moves the central meridian of a projected CRS.
      {projcs("Transverse_Mercator", "", "UNIT[\"metre\",1]",
              "GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"s\",6378137,298.257223563]],PRIMEM[\"Paris\",2.33722917],"
              "UNIT[\"degree\",0.0174532925199433]]"),
       PK::plain(T::TransverseMercator), 2.3372291700000005, 0, 0, 0, 1},
      // WKT2: parameters carry their own units.
      {"PROJCRS[\"p\",BASEGEOGCRS[\"b\",DATUM[\"d\",ELLIPSOID[\"WGS 84\",6378137,298.257223563]]],"
       "CONVERSION[\"c\",METHOD[\"Transverse Mercator\"],"
       "PARAMETER[\"Longitude of natural origin\",-75,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "PARAMETER[\"Latitude of natural origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433]]]]",
       PK::plain(T::TransverseMercator), -75.00000000000001, 0, 0, 0, 1},
      {"PROJCRS[\"p\"," + kGeogcs + ",CONVERSION[\"c\",METHOD[\"Hotine_Oblique_Mercator_Azimuth_Center\"],"
       "PARAMETER[\"Azimuth\",100,ANGLEUNIT[\"grad\",0.015707963267949]]]]",
       PK::hotine_oblique_mercator(90.0000000000002, none), 0, 0, 0, 0, 1},
      {"PROJCRS[\"p\"," + kGeogcs + ",CONVERSION[\"c\",METHOD[\"Lambert Conic Conformal (2SP)\"],"
       "PARAMETER[\"Latitude of false origin\",23,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "PARAMETER[\"Latitude of 1st standard parallel\",29.5,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "PARAMETER[\"Latitude of 2nd standard parallel\",45.5,ANGLEUNIT[\"degree\",0.0174532925199433]],"
       "PARAMETER[\"Easting at false origin\",100,LENGTHUNIT[\"metre\",1]]]]",
       PK::lambert_conformal_conic(29.5 * deg, 45.5 * deg), 0, 23 * deg, 100, 0, 1},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ProjResult<wkt::WktDefinition> def = definition(c.text);
    ASSERT_TRUE(def.ok()) << def.error().text();
    const ProjectionParams& p = def->params;
    EXPECT_EQ(p.kind.tag, c.kind.tag) << p.kind.debug();
    const auto near = [](std::optional<double> a, std::optional<double> b) {
      return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) < 1e-12);
    };
    EXPECT_TRUE(std::fabs(p.kind.lat1 - c.kind.lat1) < 1e-12 && near(p.kind.lat2, c.kind.lat2) &&
                std::fabs(p.kind.lon1 - c.kind.lon1) < 1e-12 && std::fabs(p.kind.lon2 - c.kind.lon2) < 1e-12 &&
                std::fabs(p.kind.azimuth - c.kind.azimuth) < 1e-12 &&
                near(p.kind.rectified_grid_angle, c.kind.rectified_grid_angle) &&
                near(p.kind.lat_ts, c.kind.lat_ts) && p.kind.north == c.kind.north &&
                std::fabs(p.kind.w - c.kind.w) < 1e-12 && p.kind.satellite_height == c.kind.satellite_height)
        << p.kind.debug() << " vs " << c.kind.debug();
    EXPECT_NEAR(p.lon0, c.lon0, 1e-12);
    EXPECT_NEAR(p.lat0, c.lat0, 1e-12);
    EXPECT_EQ(p.false_easting, c.fe);
    EXPECT_EQ(p.false_northing, c.fn);
    EXPECT_DOUBLE_EQ(p.scale, c.scale);
  }
}

// A projected CRS in feet gives coordinates in feet: lengths of the record
// are in the CRS's unit, the datum's ellipsoid stays in metres.
TEST(WktBuilder, ProjectedCoordinatesComeOutInTheLinearUnit) {
  const double ft = 0.304800609601219;
  const std::string params = ",PARAMETER[\"central_meridian\",9],PARAMETER[\"false_easting\",500000]";
  const wkt::WktDefinition def =
      definition(projcs("Transverse_Mercator", params, "UNIT[\"US survey foot\",0.304800609601219]")).value();
  EXPECT_DOUBLE_EQ(def.params.false_easting, 500000);
  EXPECT_DOUBLE_EQ(def.params.ellipsoid.a, 6378137 / ft);
  EXPECT_EQ(def.datum.ellipsoid.a, 6378137);
  EXPECT_NEAR(def.params.lon0, 9.000000000000002, 1e-12);

  const Crs feet = epsg::from_wkt(projcs("Transverse_Mercator", params, "UNIT[\"US survey foot\",0.304800609601219]")).value();
  const Crs metres = epsg::from_wkt(projcs("Transverse_Mercator", ",PARAMETER[\"central_meridian\",9],"
                                           "PARAMETER[\"false_easting\",152400.3048006095]")).value();
  const XY f = feet.forward(10, 50).value();
  const XY m = metres.forward(10, 50).value();
  EXPECT_NEAR(f.x * ft, m.x, 1e-6);
  EXPECT_NEAR(f.y * ft, m.y, 1e-6);

  // The last direct UNIT counts, not the base CRS's; WKT2 axes give it too.
  EXPECT_DOUBLE_EQ(definition(projcs("Transverse_Mercator", ",UNIT[\"km\",1000]", "UNIT[\"metre\",1]"))
                       .value().params.ellipsoid.a, 6378137);
  const std::string wkt2 =
      "PROJCRS[\"p\"," + kGeogcs + ",CONVERSION[\"c\",METHOD[\"Transverse Mercator\"]],CS[Cartesian,2],"
      "AXIS[\"(E)\",east,LENGTHUNIT[\"foot\",0.3048]],AXIS[\"(N)\",north,LENGTHUNIT[\"foot\",0.3048]]]";
  EXPECT_DOUBLE_EQ(definition(wkt2).value().params.ellipsoid.a, 6378137 / 0.3048);
}

TEST(WktBuilder, BoundCrsGivesTheSourceDatumItsShift) {
  const std::string source =
      "GEOGCRS[\"DHDN\",DATUM[\"Deutsches Hauptdreiecksnetz\",ELLIPSOID[\"Bessel 1841\",6377397.155,299.1528128]],"
      "PRIMEM[\"Greenwich\",0]]";
  const std::string target =
      "GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,298.257223563]]]";
  const std::string sec = "ANGLEUNIT[\"arc-second\",4.84813681109536E-06]";
  const std::string text =
      "BOUNDCRS[SOURCECRS[" + source + "],TARGETCRS[" + target + "],ABRIDGEDTRANSFORMATION["
      "\"t\",METHOD[\"Position Vector transformation (geog2D domain)\"],"
      "PARAMETER[\"X-axis translation\",598.1,LENGTHUNIT[\"metre\",1]],"
      "PARAMETER[\"Y-axis translation\",73.7,LENGTHUNIT[\"metre\",1]],"
      "PARAMETER[\"Z-axis translation\",418.2,LENGTHUNIT[\"metre\",1]],"
      "PARAMETER[\"X-axis rotation\",0.202," + sec + "],PARAMETER[\"Y-axis rotation\",0.045," + sec + "],"
      "PARAMETER[\"Z-axis rotation\",-2.455," + sec + "],"
      "PARAMETER[\"Scale difference\",6.7,SCALEUNIT[\"parts per million\",1E-06]]]]";
  const Crs crs = epsg::from_wkt(text).value();
  EXPECT_EQ(crs.name(), "DHDN");
  const DatumTransform& t = crs.datum().transform;
  EXPECT_EQ(t.kind, DatumTransformKind::Helmert);
  EXPECT_EQ(t.helmert.convention, HelmertConvention::PositionVector);
  EXPECT_NEAR(t.helmert.tx, 598.1, 1e-9);
  EXPECT_NEAR(t.helmert.rz, -2.455, 1e-9);
  EXPECT_NEAR(t.helmert.ds, 6.7, 1e-9);

  // Without units, as PROJ writes abridged transformations: translations in
  // metres, rotations in arc-seconds and the scale as the factor itself.
  std::string bare = text;
  for (const std::string& unit : {std::string(",LENGTHUNIT[\"metre\",1]"), "," + sec,
                                  std::string(",SCALEUNIT[\"parts per million\",1E-06]")}) {
    for (size_t at = bare.find(unit); at != std::string::npos; at = bare.find(unit)) bare.erase(at, unit.size());
  }
  const std::string factor = "\"Scale difference\",";
  bare.replace(bare.find(factor) + factor.size(), 3, "1.0000067");
  const Crs plain = epsg::from_wkt(bare).value();
  EXPECT_NEAR(plain.datum().transform.helmert.rz, -2.455, 1e-12);
  // Exactly the stated ppm: the factor's subtraction noise (6.699999999915)
  // would show in every text written from it.
  EXPECT_EQ(plain.datum().transform.helmert.ds, 6.7);
}

}  // namespace
}  // namespace kxprojection

namespace kxprojection {
namespace {

// Every method name of the builder, written as the writers do (mixed case,
// underscores), maps onto a kind.
TEST(WktBuilder, AcceptsEveryMethodName) {
  const char* names[] = {
      "aitoff", "albers", "albersconicequalarea", "azimuthalequidistant", "behrmann", "bonne",
      "bonnesouthorientated", "cassini", "centralconic", "collignon", "crasterparabolic",
      "cylindricalequalarea", "eckerti", "eckertii", "eckertiii", "eckertiv", "eckertv",
      "eckertvi", "eqc", "equalearth", "equidistantcylindrical", "equirectangular", "euler",
      "fahey", "foucaut", "gallpeters", "gallstereographic", "geographic", "geostationarysatellite",
      "gnomonic", "hammer", "hatano", "hobodyer", "hotineobliquemercatorazimuthcenter",
      "hotineobliquemercatorazimuthnaturalorigin", "igacplanocartesiano", "kavrayskiyv",
      "kavrayskiyvii", "krovak", "labordeobliquemercator", "lagrange", "lambertazimuthalequalarea",
      "lambertconformalconic", "lambertconformalconic1sp", "lambertconformalconic2sp",
      "lambertconformalconic2spbelgium", "lambertconformalconicspbelgium",
      "lambertconicconformalwestorientated", "lambertconicnearconformal",
      "lambertcylindricalequalarea", "loximuthal", "mcbrydethomasflatpolarparabolic",
      "mcbrydethomasflatpolarquartic", "mcbrydethomasflatpolarsine", "mcbrydethomasflatpolesine",
      "mercator", "mercator1sp", "mercatorauxiliarysphere", "millercylindrical", "mollweide",
      "murdochi", "murdochii", "murdochiii", "naturalearth", "naturalearthii", "nell",
      "nellhammer", "newzealandmapgrid", "obliquestereographic", "orthographic", "patterson",
      "perspectiveconic", "platecarree", "polarstereographicvarianta",
      "polarstereographicvariantc", "polyconic", "putninsp1", "putninsp2", "putninsp3",
      "putninsp3p", "putninsp4p", "putninsp5", "putninsp5p", "putninsp6", "putninsp6p",
      "quarticauthalic", "rectifiedskeworthomorphiccenter",
      "rectifiedskeworthomorphicnaturalorigin", "robinson", "sinusoidal", "stereographic",
      "stereographicnorthpole", "stereographicsouthpole", "times", "tissot", "toblermercator",
      "transversecylindricalequalarea", "transversemercator", "transversemercatorsouthorientated",
      "transversemercatorzonedgridsystem", "tunisiamininggrid", "twopointequidistant",
      "vandergrinten", "vandergrinteni", "vitkovskyi", "wagneri", "wagnerii", "wagneriii",
      "wagneriv", "wagnerv", "wagnervi", "werenskioldi", "winkeli", "winkelii", "winkeltripel",
      // EPSG method names of WKT2 texts and further writers' names.
      "Lambert Conic Conformal (1SP)", "Lambert Conic Conformal (2SP)", "Albers Equal Area",
      "Polar Stereographic (variant B)", "Polar_Stereographic", "Mercator (variant A)",
      "Mercator (variant B)", "Mercator_2SP", "Hotine Oblique Mercator (variant A)",
      "Hotine Oblique Mercator (variant B)", "Cassini-Soldner", "Krovak (North Orientated)",
      "Double_Stereographic", "American Polyconic", "Gauss_Kruger", "Equidistant_Conic", "Equidistant Conic",
      "Laborde Oblique Mercator", "Hammer_Aitoff", "Hatano_Asymmetrical_Equal_Area", "Flat_Polar_Quartic",
  };
  EXPECT_EQ(std::size(names) - 21, 115u);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const ProjResult<wkt::WktDefinition> def = definition(projcs(name, ""));
    EXPECT_TRUE(def.ok()) << def.error().text();
  }
}

}  // namespace
}  // namespace kxprojection

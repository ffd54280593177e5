#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include "projection_lib/wkt/geodetic_context.h"

namespace kxprojection {
namespace {

ProjResult<GeodeticContext> context(const std::string& geogcs) {
  KX_ASSIGN_OR_RETURN(WktNode root, WktParser(geogcs).parse());
  return wkt::parse_geodetic_context(root.values);
}

std::string geogcs(const std::string& datum, const std::string& rest = "") {
  return "GEOGCS[\"g\"," + datum + rest + "]";
}

struct DatumCase {
  std::string datum;
  const char* name;
  DatumTransformKind kind;
};

// The catalogue gives named datums their shift; the ESRI "D_" names, the
// OGC and EPSG spellings and WKT2 ensembles name the same datums.
TEST(WktDatumCatalogue, ResolvesDatumNamesInTheirCommonSpellings) {
  using K = DatumTransformKind;
  const std::string wgs = "SPHEROID[\"WGS 84\",6378137,298.257223563]";
  const std::string grs = "SPHEROID[\"GRS 1980\",6378137,298.257222101]";
  const std::string airy = "SPHEROID[\"Airy 1830\",6377563.396,299.3249646]";
  const DatumCase cases[] = {
      {"DATUM[\"WGS_1984\"," + wgs + "]", "WGS 84", K::None},
      {"DATUM[\"D_WGS_1984\"," + wgs + "]", "WGS 84", K::None},
      {"ENSEMBLE[\"World Geodetic System 1984 ensemble\",MEMBER[\"x\"]," + wgs + "]", "WGS 84", K::None},
      {"DATUM[\"North_American_Datum_1983\"," + grs + "]", "NAD 83", K::Helmert},
      {"DATUM[\"D_North_American_1983\"," + grs + "]", "NAD 83", K::Helmert},
      {"DATUM[\"NAD83 (CSRS)\"," + grs + "]", "NAD83 (CSRS)", K::Helmert},
      {"DATUM[\"OSGB36\"," + airy + "]", "OSGB36", K::Helmert},
      {"DATUM[\"OSGB_1936\"," + airy + "]", "OSGB36", K::Helmert},
      {"DATUM[\"D_OSGB_1936\"," + airy + "]", "OSGB36", K::Helmert},
      {"DATUM[\"Deutsches_Hauptdreiecksnetz\",SPHEROID[\"Bessel 1841\",6377397.155,299.1528128]]", "DHDN", K::Helmert},
      {"DATUM[\"European_Terrestrial_Reference_System_1989\"," + grs + "]", "ETRS 89", K::None},
      {"DATUM[\"D_ETRS_1989\"," + grs + "]", "ETRS 89", K::None},
      {"DATUM[\"System_of_the_Unified_Trigonometrical_Cadastral_Network\",SPHEROID[\"Bessel 1841\",6377397.155,299.1528128]]", "S-JTSK", K::ThreeParameter},
      {"DATUM[\"Nouvelle_Triangulation_Francaise\",SPHEROID[\"Clarke 1880 (IGN)\",6378249.2,293.466021293627]]", "Custom", K::None},
      {"DATUM[\"D_Unknown\"," + wgs + "]", "Custom", K::None},
      {"DATUM[" + wgs + "]", "Custom", K::None},
  };
  for (const DatumCase& c : cases) {
    SCOPED_TRACE(c.datum);
    const GeodeticContext ctx = context(geogcs(c.datum)).value();
    EXPECT_EQ(ctx.datum.name, c.name);
    EXPECT_EQ(ctx.datum.transform.kind, c.kind);
    if (std::string(c.name) != "Custom") {
      EXPECT_EQ(ctx.datum.transform, datum::known_datum(c.name)->transform);
    }
  }
}

TEST(WktDatumCatalogue, Towgs84GivesTheDatumItsShift) {
  // A catalogue datum takes the text's own shift.
  const GeodeticContext ed50 = context(geogcs(
      "DATUM[\"European_Datum_1950\",SPHEROID[\"International_1924\",6378388,297],"
      "TOWGS84[-87,-98,-121,0,0,0,0]]")).value();
  EXPECT_EQ(ed50.datum.name, "ED 50");
  EXPECT_EQ(ed50.datum.transform.kind, DatumTransformKind::Helmert);
  EXPECT_EQ(ed50.datum.transform.helmert.tx, -87);
  EXPECT_EQ(ed50.datum.ellipsoid.name, "International 1924");

  // A datum outside the catalogue: "Custom" with the text's ellipsoid.
  const GeodeticContext custom = context(geogcs(
      "DATUM[\"My datum\",SPHEROID[\"Bessel 1841\",6377397.155,299.1528128],"
      "TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]]")).value();
  EXPECT_EQ(custom.datum.name, "Custom");
  EXPECT_EQ(custom.datum.ellipsoid.name, "Bessel 1841");
  EXPECT_EQ(custom.datum.transform,
            DatumTransform::helmert7(598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7,
                                     HelmertConvention::PositionVector));

  const std::pair<const char*, DatumTransformKind> counts[] = {
      {"TOWGS84[1,2,3]", DatumTransformKind::ThreeParameter},
      {"TOWGS84[1,2,3,4]", DatumTransformKind::None},
      {"TOWGS84[0,0,0,0,0,0,0]", DatumTransformKind::None},
      {"TOWGS84[]", DatumTransformKind::None},
  };
  for (const auto& [node, kind] : counts) {
    SCOPED_TRACE(node);
    const std::string datum = std::string("DATUM[\"x\",SPHEROID[\"y\",6378137,298.257223563],") + node + "]";
    EXPECT_EQ(context(geogcs(datum)).value().datum.transform.kind, kind);
  }
}

// A catalogue shift belongs to the datum's own figure; a text on another
// figure keeps its own ellipsoid for the shift.
TEST(WktDatumCatalogue, CatalogueDatumOnAnotherFigureKeepsTheTextsEllipsoid) {
  const GeodeticContext cape = context(geogcs(
      "DATUM[\"Cape\",SPHEROID[\"Clarke 1880 (Arc)\",6378249.145,293.4663077]]")).value();
  EXPECT_EQ(cape.datum.name, "Cape");
  EXPECT_EQ(cape.datum.transform, datum::known_datum("Cape")->transform);
  EXPECT_EQ(cape.datum.ellipsoid, cape.ellipsoid);
  EXPECT_DOUBLE_EQ(cape.datum.ellipsoid.a, 6378249.145);
}

struct EllipsoidCase {
  std::string spheroid;
  const char* name;
  double a;
  double inverse_flattening;  // 0: sphere
};

TEST(WktEllipsoid, NumbersDefineTheFigureAndKnownNamesSupplyStoredConstants) {
  const EllipsoidCase cases[] = {
      {"SPHEROID[\"WGS 84\",6378137,298.257223563]", "WGS 84", 6378137, 298.257223563},
      {"SPHEROID[\"Clarke 1866\",6378206.4,294.9786982]", "Clarke 1866", 6378206.4, 294.9786982},
      {"SPHEROID[\"My ellipsoid\",6378000,300]", "Custom", 6378000, 300},
      {"SPHEROID[\"x\",6371000,0]", "Sphere", 6371000, 0},
      {"SPHEROID[\"x\",6371000]", "Sphere", 6371000, 0},
      {"SPHEROID[\"WGS 84\",6378137,0]", "Sphere", 6378137, 0},
      // A known name on different numbers: the numbers are the definition.
      {"SPHEROID[\"Clarke 1866\",6378000,300]", "Custom", 6378000, 300},
      // No name: the numbers, not the 6371000 m sphere.
      {"SPHEROID[6378137,298.257223563]", "Custom", 6378137, 298.257223563},
      {"ELLIPSOID[\"GRS 1980\",6378137,298.257222101,LENGTHUNIT[\"metre\",1]]", "Custom", 6378137, 298.257222101},
      {"ELLIPSOID[\"x\",20925646.33,298.257223563,LENGTHUNIT[\"foot\",0.3048]]", "Custom", 20925646.33 * 0.3048, 298.257223563},
  };
  for (const EllipsoidCase& c : cases) {
    SCOPED_TRACE(c.spheroid);
    const GeodeticContext ctx = context(geogcs("DATUM[\"d\"," + c.spheroid + "]")).value();
    EXPECT_EQ(ctx.ellipsoid.name, c.name);
    EXPECT_DOUBLE_EQ(ctx.ellipsoid.a, c.a);
    if (c.inverse_flattening == 0) {
      EXPECT_EQ(ctx.ellipsoid, Ellipsoid::sphere(c.a));
    } else {
      EXPECT_NEAR(1 / ctx.ellipsoid.f, c.inverse_flattening, 1e-9);
    }
    // Outside the catalogue the datum carries the context ellipsoid.
    EXPECT_EQ(ctx.datum.name, "Custom");
    EXPECT_EQ(ctx.datum.ellipsoid, ctx.ellipsoid);
  }
  EXPECT_EQ(context(geogcs("DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]]"))
                .value()
                .ellipsoid,
            Ellipsoid::wgs84());
}

TEST(WktGeodeticContext, ReadsPrimeMeridianAndAngularUnit) {
  const std::string datum = "DATUM[\"d\",SPHEROID[\"s\",6378249.2,293.466021293627]]";
  const std::string grad = ",UNIT[\"grad\",0.0157079632679489]";
  struct Case {
    std::string rest;
    double pm;
    double unit;
  } cases[] = {
      // WKT1 counts the meridian in degrees whatever the angular unit: a
      // value in grads is read as degrees, as every reader takes it.
      {",PRIMEM[\"Paris\",2.33722917]" + grad, 2.33722917, 0.0157079632679489},
      {",PRIMEM[\"Paris\",2.5969213]" + grad, 2.5969213, 0.0157079632679489},
      // WKT2: the meridian's own unit.
      {",PRIMEM[\"Paris\",2.5969213,ANGLEUNIT[\"grad\",0.0157079632679489]]", 2.33722917, 0.017453292519943295},
      {",PRIMEM[\"Paris\",2.33722917]", 2.33722917, 0.017453292519943295},
      {",PRIMEM[\"Greenwich\"],UNIT[\"degree\"]", 0, 0.017453292519943295},
      {"", 0, 0.017453292519943295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    const GeodeticContext ctx = context(geogcs(datum, c.rest)).value();
    EXPECT_NEAR(ctx.prime_meridian, c.pm, 1e-8);
    EXPECT_EQ(ctx.angular_unit, c.unit);
  }
}

TEST(WktGeodeticContext, RejectsMissingDatumEllipsoidOrAxis) {
  const std::pair<std::string, const char*> cases[] = {
      {"GEOGCS[\"g\",PRIMEM[\"Greenwich\",0]]", "WKT missing DATUM/GEODETICDATUM"},
      {"GEOGCS[\"g\",DATUM[\"x\"]]", "WKT datum missing SPHEROID/ELLIPSOID"},
      {"GEOGCS[\"g\",DATUM[\"x\",SPHEROID[\"x\"]]]", "WKT ellipsoid missing semi-major axis"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const ProjResult<GeodeticContext> r = context(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ProjectionError::unsupported_projection(message));
  }
}

// Figures no ellipsoid has are refused (pyproj refuses them too) rather
// than projected with.
TEST(WktGeodeticContext, RejectsImpossibleEllipsoids) {
  const std::pair<std::string, const char*> cases[] = {
      {"GEOGCS[\"g\",DATUM[\"x\",SPHEROID[\"x\",-5,298.25]]]", "semi-major axis must be a positive number"},
      {"GEOGCS[\"g\",DATUM[\"x\",SPHEROID[\"x\",0,298.25]]]", "semi-major axis must be a positive number"},
      {"GEOGCS[\"g\",DATUM[\"x\",SPHEROID[\"x\",6378137,0.5]]]",
       "inverse flattening must be 0 (a sphere) or greater than 1"},
      {"GEOGCS[\"g\",DATUM[\"x\",SPHEROID[\"x\",6378137,-300]]]",
       "inverse flattening must be 0 (a sphere) or greater than 1"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    const ProjResult<GeodeticContext> r = context(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ProjectionError::invalid_param("SPHEROID", reason));
  }
}

}  // namespace
}  // namespace kxprojection

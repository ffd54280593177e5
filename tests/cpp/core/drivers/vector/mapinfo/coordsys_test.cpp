#include <gtest/gtest.h>

#include "core/drivers/vector/mapinfo/coordsys.h"
#include "support/python_oracle.h"

namespace {

using gorvex::crs::SpatialRef;
using gorvex::drivers::mapinfo::coordsys_to_srs;
using gorvex::drivers::mapinfo::srs_to_coordsys;

constexpr const char* kLcc =
    "PROJCS[\"unnamed\",GEOGCS[\"North_American_Datum_1983\",DATUM[\"North_American_Datum_1983\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"central_meridian\",-96],"
    "PARAMETER[\"latitude_of_origin\",23],PARAMETER[\"standard_parallel_1\",29.5],"
    "PARAMETER[\"standard_parallel_2\",45.5],PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],"
    "UNIT[\"metre\",1]]";

TEST(MapInfoCoordSys, ClausesToEpsgCodes) {
  const struct {
    const char* clause;
    std::optional<uint32_t> epsg;
  } cases[] = {
      {"CoordSys Earth Projection 1, 104", 4326},
      {"earth projection 1, 157", 4326},
      {"Earth Projection 1, 74", 4269},
      {"Earth Projection 1, 33", 4171},
      {"Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0", 32632},
      {"Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 10000000", 32732},
      {"Earth Projection 8, 74, \"m\", -93, 0, 0.9996, 500000, 0", 26915},
      {"Earth Projection 1008, 104, \"m\", 9, 0, 0.9996, 500000, 0", 32632},
      {"Earth Projection 8, 104, \"M\", 9, 0, 0.9996, 500000, 0", 32632},
      // A parameter that is no number is skipped; the next one takes its place.
      {"Earth Projection 8, 104, \"m\", x, 9, 0, 0.9996, 500000, 0", 32632},
      {"Earth Projection 10, 157, \"m\", 0", 3857},
      {"Earth Projection 3, 33, \"m\", 3, 46.5, 44, 49.00000000001, 700000, 6600000", 2154},
      {"CoordSys Earth Projection 8, 104, \"m\", 9, 0, 0.9996, 500000, 0 Bounds (0, 0) (1, 1)", 32632},
      // Off the shortcuts, the grid's code by identification: the main CRS,
      // not its copy in another axis order (3044).
      {"Earth Projection 8, 115, \"m\", 9, 0, 0.9996, 500000, 0", 25832},
      {"Earth Projection 8, 92, \"m\", -45, 0, 0.9996, 500000, 10000000", 29193},
  };
  for (const auto& c : cases) {
    const auto srs = coordsys_to_srs(c.clause);
    ASSERT_TRUE(srs.has_value()) << c.clause;
    EXPECT_EQ(srs->epsg, c.epsg) << c.clause;
    EXPECT_TRUE(srs->to_wkt().has_value()) << c.clause;
  }
}

TEST(MapInfoCoordSys, UnreadableClausesGiveNothing) {
  for (const char* clause : {"Earth Projection 1, 0", "NonEarth Units \"m\" Bounds (0, 0) (1, 1)",
                             "Earth Projection 8, 104, \"ch\", 9, 0, 0.9996, 500000, 0",
                             "Earth Projection 8, 104, \"m\", 9, 0, 0.9996", "Earth Projection 5, 104, \"m\", 1, 2",
                             "Earth Projection x, 104", "Earth Projection 8"})
    EXPECT_FALSE(coordsys_to_srs(clause).has_value()) << clause;
}

TEST(MapInfoCoordSys, GeneralRuleBuildsWkt) {
  const auto lcc = coordsys_to_srs("Earth Projection 3, 74, \"m\", -96, 23, 29.5, 45.5, 0, 0");
  ASSERT_TRUE(lcc.has_value());
  EXPECT_EQ(lcc->wkt, std::string(kLcc));
  // Off the shortcuts: NAD83 south, and WGS 84 under datum 157.
  for (const char* clause : {"Earth Projection 8, 74, \"m\", -93, 0, 0.9996, 500000, 10000000",
                             "Earth Projection 8, 157, \"m\", 9, 0, 0.9996, 500000, 0"}) {
    const auto srs = coordsys_to_srs(clause);
    ASSERT_TRUE(srs.has_value()) << clause;
    ASSERT_TRUE(srs->wkt.has_value());
    EXPECT_NE(srs->wkt->find("PROJECTION[\"Transverse_Mercator\"]"), std::string::npos) << *srs->wkt;
  }
  const auto laea = coordsys_to_srs("Earth Projection 29, 115, \"m\", 10, 52");
  ASSERT_TRUE(laea && laea->wkt);
  EXPECT_NE(laea->wkt->find("PARAMETER[\"longitude_of_center\",10],PARAMETER[\"latitude_of_center\",52],"
                            "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0]"),
            std::string::npos);
}

TEST(MapInfoCoordSys, LccWktReadsInPyprojWithTheClauseParameters) {
  if (!gorvex_test::python_can_import("pyproj")) GTEST_SKIP() << "pyproj is the WKT oracle";
  const std::string code =
      "import sys, pyproj\n"
      "c = pyproj.CRS.from_wkt(sys.argv[1])\n"
      "p = {x.name: x.value for x in c.coordinate_operation.params}\n"
      "print(c.coordinate_operation.method_name, p['Latitude of false origin'], p['Longitude of false origin'],\n"
      "      p['Latitude of 1st standard parallel'], p['Latitude of 2nd standard parallel'], c.ellipsoid.name)\n";
  auto run = gorvex_test::run_python_code(code, {kLcc});
  ASSERT_TRUE(run.ok()) << run.out;
  EXPECT_EQ(run.out, "Lambert Conic Conformal (2SP) 23.0 -96.0 29.5 45.5 GRS 1980\n");
}

TEST(MapInfoCoordSys, SpatialRefsToClauses) {
  auto from_code = [](uint32_t c) { return SpatialRef::from_epsg(c).value(); };
  EXPECT_EQ(srs_to_coordsys(from_code(3857), std::nullopt), "Earth Projection 10, 157, \"m\", 0");
  EXPECT_EQ(srs_to_coordsys(from_code(4326), std::nullopt), "Earth Projection 1, 104");
  EXPECT_EQ(srs_to_coordsys(from_code(4277), std::nullopt), "Earth Projection 1, 79");
  // SAD69 has a datum number of its own: a 9999 shift on its ellipsoid would
  // lose the datum's name to readers.
  EXPECT_EQ(srs_to_coordsys(from_code(29193), std::nullopt),
            "Earth Projection 8, 92, \"m\", -45, 0, 0.9996, 500000, 10000000");
  EXPECT_EQ(srs_to_coordsys(from_code(2154), std::nullopt),
            "Earth Projection 3, 33, \"m\", 3, 46.5, 44, 49, 700000, 6600000");
  // Codes without a shortcut go through their WKT.
  EXPECT_EQ(srs_to_coordsys(from_code(32633), std::nullopt),
            "Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0");
  EXPECT_EQ(coordsys_to_srs("Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0")->epsg, 32633u);
  EXPECT_EQ(srs_to_coordsys(SpatialRef::from_wkt(kLcc), std::nullopt),
            "Earth Projection 3, 74, \"m\", -96, 23, 29.5, 45.5, 0, 0");
}

TEST(MapInfoCoordSys, UnitsOfTheWkt) {
  std::string wkt = kLcc;
  const std::string metre = "UNIT[\"metre\",1]]";
  auto with_unit = [&](const std::string& unit) {
    std::string w = wkt;
    w.replace(w.find(metre), metre.size(), unit);
    return srs_to_coordsys(SpatialRef::from_wkt(w), std::nullopt);
  };
  EXPECT_EQ(with_unit("UNIT[\"US survey foot\",0.304800609601219]]"),
            "Earth Projection 3, 74, \"survey ft\", -96, 23, 29.5, 45.5, 0, 0");
  EXPECT_EQ(with_unit("UNIT[\"foot\",0.3048]]"), "Earth Projection 3, 74, \"ft\", -96, 23, 29.5, 45.5, 0, 0");
  EXPECT_EQ(with_unit("UNIT[\"chain\",20.1168]]").substr(0, 9), "NonEarth ");
}

TEST(MapInfoCoordSys, NonEarthWhenNothingFits) {
  const kxvector::BBox box{1, 2, 3, 4};
  EXPECT_EQ(srs_to_coordsys(SpatialRef{}, std::nullopt), "NonEarth Units \"m\" Bounds (0, 0) (1, 1)");
  EXPECT_EQ(srs_to_coordsys(SpatialRef{}, box), "NonEarth Units \"m\" Bounds (1, 2) (3, 4)");
  // A geographic CRS on an ellipsoid MapInfo does not number.
  EXPECT_EQ(srs_to_coordsys(SpatialRef::from_epsg(4300).value(), box).substr(0, 9), "NonEarth ");
}

TEST(MapInfoCoordSys, DatumIsMatchedByItsOwnNameOnly) {
  // A TOWGS84 node reads "wgs84" once spaces go: the NAD27, ED50 and OSGB
  // datums must not become WGS 84 through it.
  const struct {
    const char* datum;
    const char* spheroid;
    int number;
  } cases[] = {{"North_American_Datum_1927", "SPHEROID[\"Clarke 1866\",6378206.4,294.978698213898]", 62},
               {"European_Datum_1950", "SPHEROID[\"International 1924\",6378388,297]", 28},
               {"OSGB_1936", "SPHEROID[\"Airy 1830\",6377563.396,299.3249646]", 79}};
  for (const auto& c : cases) {
    const std::string wkt = std::string("PROJCS[\"x\",GEOGCS[\"g\",DATUM[\"") + c.datum + "\"," + c.spheroid +
                            ",TOWGS84[1,2,3,0,0,0,0]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
                            "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",49],"
                            "PARAMETER[\"central_meridian\",-2],PARAMETER[\"scale_factor\",0.9996012717],"
                            "PARAMETER[\"false_easting\",400000],PARAMETER[\"false_northing\",-100000],"
                            "UNIT[\"metre\",1]]";
    EXPECT_EQ(srs_to_coordsys(SpatialRef::from_wkt(wkt), std::nullopt),
              "Earth Projection 8, " + std::to_string(c.number) +
                  ", \"m\", -2, 49, 0.9996012717, 400000, -100000")
        << c.datum;
  }
}

TEST(MapInfoCoordSys, ShiftsGoOutAsDatum9999AndComeBack) {
  // A Bessel grid with a shift to WGS 84 in its name ("...towgs84=...") is
  // neither WGS 84 nor nameless: datum 9999 with Bessel (10) and the shift,
  // rotations in MapInfo's frame (the PROJ ones negated).
  const auto bessel = SpatialRef::from_proj4(
      "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel "
      "+towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7 +units=m +no_defs");
  ASSERT_TRUE(bessel.ok());
  const std::string clause = srs_to_coordsys(*bessel, std::nullopt);
  EXPECT_EQ(clause, "Earth Projection 8, 9999, 10, 598.1, 73.7, 418.2, -0.202, -0.045, 2.455, 6.7, 0, \"m\", 9, 0, "
                    "1, 3500000, 0");
  const auto back = coordsys_to_srs("CoordSys " + clause);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->wkt.has_value());
  EXPECT_NE(back->wkt->find("TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]"), std::string::npos) << *back->wkt;
  // Geographic, with the same datum part.
  EXPECT_TRUE(coordsys_to_srs("CoordSys Earth Projection 1, 9999, 10, 598.1, 73.7, 418.2, 0, 0, 0, 0, 0").has_value());
  EXPECT_FALSE(coordsys_to_srs("CoordSys Earth Projection 1, 9999, 99, 1, 2, 3, 0, 0, 0, 0, 0").has_value())
      << "unknown ellipsoid number";
  EXPECT_FALSE(coordsys_to_srs("CoordSys Earth Projection 1, 9999, 10, 1, 2").has_value()) << "too few values";
}

TEST(MapInfoCoordSys, NationalGridsGoOutUnderTheirOwnDatumsAndProjections) {
  auto from_code = [](uint32_t c) { return SpatialRef::from_epsg(c).value(); };
  const struct {
    uint32_t code;
    const char* clause;
  } cases[] = {
      // Our catalogue names the datum "OSGB36", which is its MapInfo datum 79.
      {27700, "Earth Projection 8, 79, \"m\", -2, 49, 0.9996012717, 400000, -100000"},
      // Swiss oblique cylindrical (25) on CH1903+ (158).
      {2056, "Earth Projection 25, 158, \"m\", 7.43958333333333, 46.9524055555556, 2600000, 1200000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(srs_to_coordsys(from_code(c.code), std::nullopt), c.clause);
    const auto back = coordsys_to_srs(std::string("CoordSys ") + c.clause);
    ASSERT_TRUE(back.has_value()) << c.clause;
    EXPECT_EQ(back->epsg, c.code);
  }
  // Double stereographic (31); Amersfoort has no datum number and keeps its shift.
  const std::string dutch = srs_to_coordsys(from_code(28992), std::nullopt);
  EXPECT_TRUE(dutch.starts_with("Earth Projection 31, 9999, 10, 565.4171, 50.3319, 465.5524, ")) << dutch;
  EXPECT_TRUE(dutch.ends_with(", 4.0725, 0, \"m\", 5.38763888888889, 52.1561605555556, 0.9999079, 155000, 463000"))
      << dutch;
  const auto back = coordsys_to_srs("CoordSys " + dutch);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->epsg, 28992u);
}

TEST(MapInfoCoordSys, FalseOriginsTheClauseCannotHoldGiveNonEarth) {
  const std::string laea = "PROJCS[\"LAEA\",GEOGCS[\"ETRS89\",DATUM[\"European_Terrestrial_Reference_System_1989\","
                           "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],"
                           "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Lambert_Azimuthal_Equal_Area\"],"
                           "PARAMETER[\"latitude_of_center\",52],PARAMETER[\"longitude_of_center\",10],"
                           "PARAMETER[\"false_easting\",FE],PARAMETER[\"false_northing\",4321000],UNIT[\"metre\",1]]";
  std::string moved = laea;
  moved.replace(moved.find("FE"), 2, "4321000");
  EXPECT_EQ(srs_to_coordsys(SpatialRef::from_wkt(moved), std::nullopt).substr(0, 9), "NonEarth ");
  std::string plain = laea;
  plain.replace(plain.find("FE"), 2, "0");
  plain.replace(plain.find("4321000"), 7, "0");
  EXPECT_EQ(srs_to_coordsys(SpatialRef::from_wkt(plain), std::nullopt), "Earth Projection 29, 115, \"m\", 10, 52");
}

}  // namespace

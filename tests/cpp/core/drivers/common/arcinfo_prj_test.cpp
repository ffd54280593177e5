#include "core/drivers/common/arcinfo_prj.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace gorvex::drivers::common {
namespace {

// The definitions keyword texts give, and the texts refused (none): a
// projection, datum or unit not handled, a zone out of range, a parameter
// list of the wrong length or a parameter that is no number.
TEST(ArcInfoPrj, DefinitionsAndRefusals) {
  const struct {
    const char* text;
    std::optional<std::string> want;
  } cases[] = {
      {"Projection UTM\nZone 33\nDatum WGS84\nUnits METERS\nParameters\n", "EPSG:32633"},
      {"Projection UTM\nZone 33\nDatum WGS84\nYshift -10000000\nParameters\n", "EPSG:32733"},
      {"Projection UTM\nZone -20\nDatum WGS84\nParameters\n", "EPSG:32720"},
      {"PROJECTION utm\r\nZONE 17\r\nDATUM nad83\r\nPARAMETERS\r\n", "EPSG:26917"},
      {"Projection UTM\nZone 30\nDatum NAD83\nParameters\n",
       "+proj=utm +zone=30 +datum=NAD83 +units=m +no_defs +type=crs"},
      {"Projection UTM\nZone 17\nDatum NAD27\nUnits FEET\nParameters\n",
       "+proj=utm +zone=17 +datum=NAD27 +units=us-ft +no_defs +type=crs"},
      {"Projection GEOGRAPHIC\nDatum NAD27\nUnits DD\nParameters\n", "EPSG:4267"},
      {"Projection GEOGRAPHIC\nSpheroid INTERNATIONAL1909\nParameters\n", "+proj=longlat +ellps=intl +no_defs +type=crs"},
      {"Projection ALBERS\nDatum NAD83\nParameters\n29 30 0 /* a\n45 30 0\n-96 0 0\n23 0 0\n0.0\n0.0\n",
       "+proj=aea +lat_1=29.5 +lat_2=45.5 +lon_0=-96 +lat_0=23 +x_0=0 +y_0=0 +datum=NAD83 +units=m +no_defs +type=crs"},
      {"Projection LAMBERT\nDatum NAD83\nParameters\n33\n45\n-100 30 0\n-0 30 0\n1000000\n0\n",
       "+proj=lcc +lat_1=33 +lat_2=45 +lon_0=-100.5 +lat_0=-0.5 +x_0=1000000 +y_0=0 +datum=NAD83 +units=m +no_defs "
       "+type=crs"},
      {"Projection TRANSVERSE\nDatum WGS84\nParameters\n0.9996\n-75\n0\n500000\n0\n",
       "+proj=tmerc +k_0=0.9996 +lon_0=-75 +lat_0=0 +x_0=500000 +y_0=0 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"Projection UTM\nZone 0\nDatum WGS84\nParameters\n", std::nullopt},
      {"Projection UTM\nZone 61\nDatum WGS84\nParameters\n", std::nullopt},
      {"Projection UTM\nZone 3.5\nDatum WGS84\nParameters\n", std::nullopt},
      {"Projection UTM\nDatum WGS84\nParameters\n", std::nullopt},
      {"Projection UTM\nZone 33\nDatum OSGB36\nParameters\n", std::nullopt},
      {"Projection UTM\nZone 33\nDatum WGS84\nUnits FURLONGS\nParameters\n", std::nullopt},
      {"Projection GEOGRAPHIC\nDatum WGS84\nUnits RADIANS\nParameters\n", std::nullopt},
      {"Projection ALBERS\nDatum NAD83\nParameters\n29\n45\n-96\n23\n0\n", std::nullopt},
      {"Projection ALBERS\nDatum NAD83\nParameters\n29\n45\n-96\n23\n0\nzero\n", std::nullopt},
      {"Projection POLYCONIC\nDatum WGS84\nParameters\n", std::nullopt},
      {"PROJCS[\"x\"]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arcinfo_prj_definition(c.text), c.want) << c.text;
  EXPECT_TRUE(is_arcinfo_prj("\n  Projection   POLYCONIC  \n"));
  EXPECT_FALSE(is_arcinfo_prj("Projections UTM\n"));
  EXPECT_FALSE(is_arcinfo_prj("GEOGCS[\"WGS 84\"]"));
  EXPECT_NE(arcinfo_prj_notice("/d/x.prj", "Projection POLYCONIC\n").find("POLYCONIC"), std::string::npos);
}

}  // namespace
}  // namespace gorvex::drivers::common

#include "projection_lib/datum_name.h"

#include <gtest/gtest.h>

#include <string>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/proj_string/parser.h"

namespace kxprojection {
namespace {

Crs from_proj(const char* text) {
  auto crs = epsg::from_proj_string(text);
  EXPECT_TRUE(crs.ok()) << text;
  return std::move(crs).value();
}

// The names are PROJ's own for each string (pyproj's CRS(text).datum.name).
TEST(DatumName, UnnamedDatumIsNamedAsProjNamesIt) {
  struct Row {
    const char* proj;
    const char* name;
  };
  const Row rows[] = {
      {"+proj=utm +zone=33 +ellps=bessel", "Unknown based on Bessel 1841 ellipsoid"},
      {"+proj=longlat +ellps=GRS80", "Unknown based on GRS 1980 ellipsoid"},
      // Rows PROJ names otherwise than the registry.
      {"+proj=utm +zone=23 +south +ellps=aust_SA", "Unknown based on Australian Natl & S. Amer. 1969 ellipsoid"},
      {"+proj=utm +zone=31 +ellps=intl", "Unknown based on International 1924 (Hayford 1909, 1910) ellipsoid"},
      {"+proj=longlat +ellps=krass", "Unknown based on Krassovsky, 1942 ellipsoid"},
      {"+proj=longlat +ellps=evrstSS", "Unknown based on Everest (Sabah & Sarawak) ellipsoid"},
      // The shift as the +towgs84 list gave it: three numbers, or seven.
      {"+proj=longlat +ellps=intl +towgs84=-87,-98,-121",
       "Unknown based on International 1924 (Hayford 1909, 1910) ellipsoid using towgs84=-87,-98,-121"},
      {"+proj=tmerc +lon_0=9 +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7",
       "Unknown based on Bessel 1841 ellipsoid using towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7"},
      {"+proj=longlat +ellps=bessel +towgs84=1,2,3,0,0,0,0", "Unknown based on Bessel 1841 ellipsoid using towgs84=1,2,3,0,0,0,0"},
      // The ellipsoid is named by its figure, not by how it was given.
      {"+proj=longlat +a=6378245 +rf=298.3", "Unknown based on Krassovsky, 1942 ellipsoid"},
      // GRS 1980 and WGS 84 are a tenth of a millimetre apart.
      {"+proj=longlat +a=6378137 +rf=298.257223563", "Unknown based on WGS 84 ellipsoid"},
      {"+proj=longlat +a=6378137 +rf=298.257222101", "Unknown based on GRS 1980 ellipsoid"},
      // PROJ says "unknown" (which matches any datum) for a figure off its
      // list and a sphere given by its radius; never written bare, or GDAL
      // names a registry datum on that figure.
      {"+proj=longlat +a=6378000 +rf=300", "Unknown based on unnamed ellipsoid"},
      {"+proj=longlat +R=6370997", "Unknown based on unnamed ellipsoid"},
      // A named datum keeps its name.
      {"+proj=longlat +datum=WGS84", "WGS 84"},
  };
  for (const Row& r : rows) {
    const Crs crs = from_proj(r.proj);
    EXPECT_EQ(written_datum_name(crs.datum()), r.name) << r.proj;
  }
}

TEST(DatumName, EsriTextCarriesTheNameAndTheShift) {
  const std::string wkt = epsg::crs_to_wkt(
      from_proj("+proj=tmerc +lon_0=9 +k=1 +x_0=3500000 +ellps=bessel +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7"));
  EXPECT_NE(wkt.find("GEOGCS[\"GCS_unknown\",DATUM[\"Unknown based on Bessel 1841 ellipsoid using "
                     "towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7\",SPHEROID["),
            std::string::npos)
      << wkt;
  EXPECT_NE(wkt.find("TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]"), std::string::npos) << wkt;
}

}  // namespace
}  // namespace kxprojection

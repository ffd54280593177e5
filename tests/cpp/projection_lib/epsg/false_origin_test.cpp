// Methods whose grid origin is not the projection's own: the polar
// stereographic with its false origin on the standard parallel and the
// west-orientated Lambert cone, as the WKT reader builds them for the
// registry's stored texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/wkt/wkt_builder.h"

namespace kxprojection {
namespace {

std::string projcs(const std::string& method, const std::string& params) {
  return "PROJCS[\"p\",GEOGCS[\"g\",DATUM[\"d\",SPHEROID[\"International_1924\",6378388.0,297.0]],"
         "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"" +
         method + "\"]" + params + ",UNIT[\"Meter\",1.0]]";
}

Crs crs_of(const std::string& text) {
  auto r = epsg::from_wkt(text);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return std::move(r).value();
}

struct VariantCCase {
  double lat_ts, lon0;
};

// The easting and northing at the false origin belong to the point where
// the standard parallel crosses the longitude of origin; the pole lies
// beyond it, grid-south for a south polar grid and grid-north for a north.
TEST(PolarStereographicVariantC, TheStandardParallelOnTheLongitudeOfOriginIsTheFalseOrigin) {
  for (const VariantCCase c : {VariantCCase{-67, 140}, VariantCCase{71, -45}}) {
    SCOPED_TRACE(c.lat_ts);
    const Crs crs = crs_of(projcs(
        "Polar_Stereographic_(variant_C)",
        ",PARAMETER[\"Latitude of standard parallel\"," + std::to_string(c.lat_ts) +
            "],PARAMETER[\"Longitude of origin\"," + std::to_string(c.lon0) +
            "],PARAMETER[\"Easting at false origin\",300000.0],"
            "PARAMETER[\"Northing at false origin\",200000.0]"));
    const XY origin = crs.forward(c.lon0, c.lat_ts).value();
    EXPECT_NEAR(origin.x, 300000, 1e-6);
    EXPECT_NEAR(origin.y, 200000, 1e-6);
    const double pole_lat = c.lat_ts < 0 ? -90 : 90;
    const XY pole = crs.forward(c.lon0, pole_lat).value();
    EXPECT_NEAR(pole.x, 300000, 1e-6);
    // About 2,490 km from the pole to 67° S, 2,120 km to 71° N.
    EXPECT_GT(std::fabs(pole.y - 200000), 2e6);
    EXPECT_EQ(pole.y < 200000, c.lat_ts < 0);
    const XY back = crs.inverse(origin.x, origin.y).value();
    EXPECT_NEAR(back.x, c.lon0, 1e-9);
    EXPECT_NEAR(back.y, c.lat_ts, 1e-9);
  }
}

TEST(LambertConicConformalWestOrientated, WestingGrowsFromTheFalseEastingAndRoundTrips) {
  const std::string params =
      ",PARAMETER[\"Latitude of natural origin\",62.0],PARAMETER[\"Longitude of natural origin\","
      "-9.0],PARAMETER[\"Scale factor at natural origin\",1.0],PARAMETER[\"False easting\","
      "700000.0],PARAMETER[\"False northing\",700000.0]";
  const Crs west = crs_of(projcs("Lambert_Conic_Conformal_(West_Orientated)", params));
  const Crs east = crs_of(projcs("Lambert_Conformal_Conic_1SP", params));
  EXPECT_EQ(west.projection().params().kind.axes, GridAxes::WestNorth);
  const XY w = west.forward(-7, 61.5).value();
  const XY e = east.forward(-7, 61.5).value();
  EXPECT_LT(w.x, 700000);  // east of the origin is a smaller westing
  EXPECT_DOUBLE_EQ(w.x, 700000 - (e.x - 700000));
  EXPECT_EQ(w.y, e.y);
  const XY back = west.inverse(w.x, w.y).value();
  EXPECT_NEAR(back.x, -7, 1e-9);
  EXPECT_NEAR(back.y, 61.5, 1e-9);
}

// The registry's codes of both methods come from stored texts: they carry
// the same behaviour (the nine-point pyproj comparison checks the values).
TEST(StoredTextFalseOrigins, RegistryCodesUseTheMethods) {
  EXPECT_EQ(epsg::build_crs(3145).value().projection().params().kind.axes, GridAxes::WestNorth);
  EXPECT_EQ(epsg::build_crs(2296).value().projection().params().kind.axes, GridAxes::WestNorth);
  const Crs terre_adelie = epsg::build_crs(2985).value();
  const XY origin = terre_adelie.forward(140, -67).value();
  EXPECT_NEAR(origin.x, 300000, 1e-6);
  EXPECT_NEAR(origin.y, 200000, 1e-6);
}

}  // namespace
}  // namespace kxprojection

// The MIF writer's CoordSys choice with the real CRS catalogue behind it:
// projected codes outside the UTM families are NonEarth metres, geographic
// and unknown codes longitude/latitude.
#include <gtest/gtest.h>

#include "projection_lib/bridges/vector_crs.h"
#include "vector_lib/mapinfo/mapinfo.h"

namespace kxvector::mapinfo {
namespace {

TEST(MifCoordSysWithCatalogue, ProjectedGeographicAndUnknownCodes) {
  const MifWriteOptions options{.epsg_wkt = &crs::ogc_wkt_from_epsg};
  struct Case {
    uint32_t epsg;
    const char* line;
  } cases[] = {
      {3857, "CoordSys NonEarth Units \"m\""},         // Web Mercator
      {27700, "CoordSys NonEarth Units \"m\""},        // British National Grid
      {4269, "CoordSys Earth Projection 1, 0"},        // NAD83, geographic
      {32633, "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0"},
      {999999, "CoordSys Earth Projection 1, 0"},      // unknown to the catalogue
  };
  for (const Case& c : cases) {
    auto line = coordsys_line(LayerCrs{std::nullopt, c.epsg}, options);
    ASSERT_TRUE(line.ok()) << c.epsg;
    EXPECT_EQ(line.value(), c.line) << c.epsg;
  }
}

}  // namespace
}  // namespace kxvector::mapinfo

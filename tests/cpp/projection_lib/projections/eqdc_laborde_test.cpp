// Equidistant conic and Laborde as PROJ strings and WKT texts: the kinds
// they select, the texts written for them reading back to the same points,
// the registry's Laborde grid, and the parameters without a projection.
// (Placement against pyproj is the oracle table of projection_kinds_test.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/print.h"
#include "projection_lib/proj_string/parser.h"
#include "projection_lib/projections/kinds_oracle.h"

namespace kxprojection {
namespace {

using T = ProjectionTag;
using K = ProjectionKind;

struct TextCase {
  const char* proj;
  ProjectionKind kind;
  double lon, lat;  // a point of the projection's area
};

TEST(EquidistantConicAndLaborde, ProjStringsSelectTheKindAndTheirWktReadsBackInPlace) {
  const TextCase cases[] = {
      {"+proj=eqdc +lat_1=20 +lat_2=50 +lat_0=30 +lon_0=10 +x_0=100 +y_0=200 +datum=WGS84",
       K::two_parallels(T::EquidistantConic, 20, 50), 14, 41},
      // Parallels default to the equator, as PROJ reads them.
      {"+proj=eqdc +lat_2=30 +ellps=intl", K::two_parallels(T::EquidistantConic, 0, 30), 3, 12},
      {"+proj=labrd +lat_0=-18.9 +lon_0=46.4372291666667 +azi=18.9 +k=0.9995 +x_0=400000 +y_0=800000 +ellps=intl",
       K::laborde(18.9), 47.5, -20},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.proj);
    const auto crs = epsg::from_proj_string(c.proj);
    ASSERT_TRUE(crs.ok()) << crs.error().debug();
    EXPECT_EQ(crs->projection().params().kind, c.kind);
    const XY want = crs->forward(c.lon, c.lat).value();
    const std::string esri = epsg::crs_to_wkt(crs.value());
    const auto back = Crs::from_wkt(esri);
    ASSERT_TRUE(back.ok()) << esri;
    EXPECT_EQ(back->kind(), c.kind.tag) << esri;
    const XY got = back->forward(c.lon, c.lat).value();
    EXPECT_NEAR(got.x, want.x, 1e-6) << esri;
    EXPECT_NEAR(got.y, want.y, 1e-6) << esri;
  }
}

TEST(EquidistantConicAndLaborde, RegistryLabordeGridIsTheLabordeMethod) {
  // EPSG:8441 was read as an oblique Mercator, 813 m off at the edges of
  // Madagascar; pyproj places (50.3, -15.5) at this point.
  const auto crs = Crs::from_epsg(8441);
  ASSERT_TRUE(crs.ok()) << crs.error().debug();
  EXPECT_EQ(crs->kind(), T::Laborde);
  const XY p = crs->forward(50.3, -15.5).value();
  EXPECT_NEAR(p.x, 814408.7998, 1e-3);
  EXPECT_NEAR(p.y, 1172174.0408, 1e-3);
  const auto ogc = epsg::to_ogc_wkt(8441);
  ASSERT_TRUE(ogc.ok());
  EXPECT_NE(ogc->find("PROJECTION[\"Laborde_Oblique_Mercator\"]"), std::string::npos) << *ogc;
}

TEST(EquidistantConicAndLaborde, ParametersWithoutAProjectionAreRefused) {
  const ProjectionParams refused[] = {
      testing::wgs84_params(K::two_parallels(T::EquidistantConic, 30, -30), 0, 0),
      testing::wgs84_params(K::two_parallels(T::EquidistantConic, 0, 0), 0, 0),
      testing::wgs84_params(K::two_parallels(T::EquidistantConic, 95, 40), 0, 0),
      testing::wgs84_params(K::two_parallels(T::EquidistantConic, std::nan(""), 40), 0, 0),
      testing::wgs84_params(K::laborde(20), 10, 0, 1),
      testing::wgs84_params(K::laborde(20), 10, 90, 1),
      testing::wgs84_params(K::laborde(20), 10, -18.9, 0),
  };
  for (const ProjectionParams& p : refused) {
    SCOPED_TRACE(p.kind.debug() + " lat0 " + std::to_string(p.lat0));
    const auto made = Projection::create(p);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), ProjectionError::Kind::InvalidParameter);
  }
}

}  // namespace
}  // namespace kxprojection

// Georeferenced JP2 files written by GDAL (through rasterio, as a black box)
// open with the transform and EPSG code GDAL wrote, from a GeoJP2 box alone
// and from a GMLJP2 box alone; GDAL writes geographic GML latitude first.
#include <gtest/gtest.h>

#include <string>

#include "raster_lib/formats/jpeg2000_core/reader/open.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

constexpr const char* kWriteFiles = R"(
import sys, numpy as np, rasterio
from rasterio.transform import Affine
folder = sys.argv[1]
cases = {'utm': (32633, Affine(30, 0, 500000, 0, -30, 4200000)), 'wgs84': (4326, Affine(0.25, 0, 10, 0, -0.5, 46))}
for name, (epsg, t) in cases.items():
    for box in ('geojp2', 'gml'):
        opts = {'GeoJP2': 'YES' if box == 'geojp2' else 'NO', 'GMLJP2': 'YES' if box == 'gml' else 'NO'}
        with rasterio.open(f'{folder}/{name}_{box}.jp2', 'w', driver='JP2OpenJPEG', width=20, height=10, count=1,
                           dtype='uint8', crs=f'EPSG:{epsg}', transform=t, REVERSIBLE='YES', RESOLUTIONS='2', **opts) as d:
            d.write(np.zeros((1, 10, 20), np.uint8))
print('ok')
)";

}  // namespace

TEST(GeorefOracle, GdalGeoJp2AndGmlJp2Boxes) {
  if (!gorvex_test::python_can_import("rasterio, numpy")) GORVEX_ORACLE_SKIP() << "python3 with rasterio is not available";
  gorvex_test::TempDir dir("j2k-georef");
  ASSERT_TRUE(dir.ok());
  const auto run = gorvex_test::run_python_code(kWriteFiles, {dir.path()}, {.timeout_s = 120, .output_cap = 1 << 16, .quiet = true});
  ASSERT_TRUE(run.ok() && run.out == "ok\n") << "rasterio could not write the files: " << run.out;

  const struct { const char* file; std::array<double, 6> t; uint16_t epsg, model; } cases[] = {
      {"utm_geojp2.jp2", {500000, 30, 0, 4200000, 0, -30}, 32633, 1},
      {"utm_gml.jp2", {500000, 30, 0, 4200000, 0, -30}, 32633, 1},
      {"wgs84_geojp2.jp2", {10, 0.25, 0, 46, 0, -0.5}, 4326, 2},
      {"wgs84_gml.jp2", {10, 0.25, 0, 46, 0, -0.5}, 4326, 2},
  };
  for (const auto& c : cases) {
    auto g = j2k::GeoJp2::open(dir.file(c.file));
    ASSERT_TRUE(g.ok()) << c.file << ": " << g.error().text();
    ASSERT_TRUE(g->georeferencing) << c.file;
    const auto& geo = *g->georeferencing;
    ASSERT_TRUE(geo.geo_transform) << c.file;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR((*geo.geo_transform)[i], c.t[i], 1e-9) << c.file << " [" << i << "]";
    EXPECT_EQ(geo.epsg, c.epsg) << c.file;
    EXPECT_EQ(geo.model_type, c.model) << c.file;
    EXPECT_EQ(g->width, 20u);
    EXPECT_EQ(g->height, 10u);
  }
}

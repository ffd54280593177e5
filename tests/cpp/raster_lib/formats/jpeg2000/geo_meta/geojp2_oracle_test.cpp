// tifffile reads the mini TIFF of our GeoJP2 payload as an ordinary TIFF
// directory with the GeoTIFF tags we wrote.
#include <gtest/gtest.h>

#include <string>

#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace geo = kxraster::formats::jpeg2000_core::geo_meta;

namespace {

// Prints "<code> <type> <value>" for each tag of the first directory.
constexpr const char* kTiffTags = R"(
import sys, tifffile
with open(sys.argv[1], 'rb') as f:
    tif = tifffile.TiffFile(f)
    for tag in tif.pages[0].tags.values():
        v = tag.value
        if isinstance(v, (tuple, list)):
            v = ','.join(repr(float(x)) if tag.dtype == 12 else str(int(x)) for x in v)
        print(tag.code, int(tag.dtype), v)
)";

}  // namespace

TEST(GeoJp2Oracle, TifffileReadsTheMiniTiff) {
  if (!gorvex_test::python_can_import("tifffile")) GORVEX_ORACLE_SKIP() << "python3 with tifffile is not available";
  gorvex_test::TempDir dir("j2k-geo");
  ASSERT_TRUE(dir.ok());
  const auto payload = geo::build_geojp2_payload(std::array<double, 6>{500000, 30, 0, 4200000, 0, -30}, 32633, 1, -9999.0);
  const std::string path = dir.file("geojp2.tif");
  ASSERT_TRUE(gorvex_test::write_bytes(path, payload));
  const auto run = gorvex_test::run_python_code(kTiffTags, {path}, {.timeout_s = 60, .output_cap = 1 << 16, .quiet = true});
  ASSERT_TRUE(run.ok()) << "tifffile could not read the payload: " << run.out;
  // A one-cell image first (width and length 1), then the georeferencing.
  EXPECT_TRUE(run.out.starts_with("256 3 1\n257 3 1\n")) << run.out;
  EXPECT_TRUE(run.out.ends_with(
            "33550 12 30.0,30.0,0.0\n"
            "33922 12 0.0,0.0,0.0,500000.0,4200000.0,0.0\n"
            "34735 3 1,1,0,3,1024,0,1,1,1025,0,1,1,3072,0,1,32633\n"
            "42113 2 -9999\n")) << run.out;
}

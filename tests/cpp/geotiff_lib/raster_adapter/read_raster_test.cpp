#include "geotiff_lib/raster_adapter/read_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "geotiff_lib/raster_adapter/install.h"
#include "geotiff_lib/support/tiff_builder.h"
#include "geotiff_lib/tags/tags.h"
#include "raster_lib/registry/raster_registry.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"

namespace kxgeotiff::formats::geotiff {
namespace {

using kxraster::Raster;
using kxraster::RasterError;

// One file made by tifffile and what reading it must give.
struct Fixture {
  std::string name, dtype;
  size_t bands = 0, rows = 0, cols = 0;
  double x_min = 0, y_min = 0, cell_x = 0, cell_y = 0, nodata = 0;
  std::optional<uint32_t> epsg;
  std::string error;  // empty: the read succeeds
  kxraster::Metadata metadata;
};

double number(const std::string& s) { return s == "NaN" ? std::nan("") : std::stod(s); }

std::vector<Fixture> parse_manifest(const std::string& text) {
  std::vector<Fixture> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    if (f.size() < 12) continue;
    Fixture fx;
    fx.name = f[0];
    fx.dtype = f[1];
    fx.bands = std::stoul(f[2]);
    fx.rows = std::stoul(f[3]);
    fx.cols = std::stoul(f[4]);
    fx.x_min = number(f[5]);
    fx.y_min = number(f[6]);
    fx.cell_x = number(f[7]);
    fx.cell_y = number(f[8]);
    fx.nodata = number(f[9]);
    if (f[10] != "-") fx.epsg = static_cast<uint32_t>(std::stoul(f[10]));
    if (f[11] != "-") fx.error = f[11];
    for (size_t i = 12; i < f.size(); ++i) {
      const size_t eq = f[i].find('=');
      fx.metadata.emplace_back(f[i].substr(0, eq), f[i].substr(eq + 1));
    }
    out.push_back(std::move(fx));
  }
  return out;
}

class TifffileFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = gorvex_test::process_temp_dir() + "/geotiff-adapter";
    std::filesystem::create_directories(dir_);
    if (!gorvex_test::python_can_import("tifffile, numpy, imagecodecs")) {
      skip_ = "python3 with tifffile, numpy and imagecodecs is not available";
      return;
    }
    const auto run = gorvex_test::run_python_script(
        gorvex_test::source_path("tests/cpp/geotiff_lib/raster_adapter/adapter_fixtures.py"), {dir_},
        {.timeout_s = 300, .output_cap = 1 << 20});
    fixtures_ = parse_manifest(gorvex_test::read_file(dir_ + "/manifest.txt"));
    if (!run || fixtures_.empty()) skip_ = "the tifffile fixture maker failed";
  }
  static std::string dir_;
  static std::string skip_;
  static std::vector<Fixture> fixtures_;
};
std::string TifffileFixtures::dir_;
std::string TifffileFixtures::skip_;
std::vector<Fixture> TifffileFixtures::fixtures_;

// Sample by sample; NaN equals NaN.
::testing::AssertionResult same_samples(const Raster& r, const std::vector<uint8_t>& raw) {
  if (r.data.byte_len() != raw.size())
    return ::testing::AssertionFailure() << r.data.byte_len() << " bytes, expected " << raw.size();
  if (!r.data_type.is_float()) {
    if (std::memcmp(r.data.bytes(), raw.data(), raw.size()) != 0)
      return ::testing::AssertionFailure() << "samples differ";
    return ::testing::AssertionSuccess();
  }
  const size_t n = r.data.len();
  for (size_t i = 0; i < n; ++i) {
    double want;
    if (r.data_type == kxraster::DataType::F32) {
      float f;
      std::memcpy(&f, raw.data() + i * 4, 4);
      want = f;
    } else {
      std::memcpy(&want, raw.data() + i * 8, 8);
    }
    const double got = r.data.get_f64(i);
    if (!(got == want || (std::isnan(got) && std::isnan(want))))
      return ::testing::AssertionFailure() << "sample " << i << ": " << got << ", expected " << want;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(TifffileFixtures, EverySampleTypeByteOrderPredictorAndLayoutReadsAsTifffileWroteIt) {
  if (!skip_.empty()) GORVEX_ORACLE_SKIP() << skip_;
  ASSERT_GE(fixtures_.size(), 60u);
  for (const Fixture& fx : fixtures_) {
    SCOPED_TRACE(fx.name);
    auto r = read(dir_ + "/" + fx.name + ".tif");
    if (!fx.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), fx.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    const Raster& raster = *r;
    EXPECT_EQ(raster.data_type.name(), fx.dtype);
    EXPECT_EQ(raster.bands, fx.bands);
    EXPECT_EQ(raster.rows, fx.rows);
    EXPECT_EQ(raster.cols, fx.cols);
    EXPECT_EQ(raster.x_min, fx.x_min);
    EXPECT_EQ(raster.y_min, fx.y_min);
    EXPECT_EQ(raster.cell_size_x, fx.cell_x);
    EXPECT_EQ(raster.cell_size_y, fx.cell_y);
    EXPECT_TRUE(raster.nodata == fx.nodata || (std::isnan(raster.nodata) && std::isnan(fx.nodata)));
    EXPECT_EQ(raster.crs.epsg, fx.epsg);
    EXPECT_FALSE(raster.crs.wkt);
    EXPECT_EQ(raster.metadata, fx.metadata);
    EXPECT_TRUE(same_samples(raster, gorvex_test::read_bytes(dir_ + "/" + fx.name + ".raw")));
  }
}

TEST_F(TifffileFixtures, TheRasterRegistryReadsGeoTiffThroughTheInstalledAdapter) {
  if (!skip_.empty()) GORVEX_ORACLE_SKIP() << skip_;
  install_raster_codec();
  const std::string path = dir_ + "/geo_utm.tif";
  auto via_registry = kxraster::raster_format::read(kxraster::RasterFormat::GeoTiff, path);
  auto direct = read(path);
  ASSERT_TRUE(via_registry.ok()) << via_registry.error().text();
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(via_registry->data, direct->data);
  EXPECT_EQ(via_registry->metadata, direct->metadata);
}

// Files whose sample types or structure the adapter refuses, with the
// texts users see.
TEST(GeoTiffReadAdapter, RefusalsCarryTheirPrefixes) {
  gorvex_test::TempDir dir("kxgeotiff-adapter");
  ASSERT_TRUE(dir.ok());
  const auto image = [](uint16_t bits, uint16_t format) {
    gorvex_test::TiffBuilder b(false, false);
    const uint64_t at = b.blob(std::vector<uint8_t>(64, 1));
    b.longs(tag::kImageWidth, {2}).longs(tag::kImageLength, {2}).shorts(tag::kBitsPerSample, {bits})
        .shorts(tag::kSampleFormat, {format}).longs(tag::kStripOffsets, {at}).longs(tag::kStripByteCounts, {64});
    return b.text();
  };
  struct Case {
    const char* what;
    std::string bytes;
    RasterError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"12-bit unsigned", image(12, 1), RasterError::Kind::Other,
       "GeoTIFF decode error: Unsupported sample format: 12 bits, format=1"},
      {"128-bit unsigned", image(128, 1), RasterError::Kind::UnsupportedDataType,
       "data type not supported by this format: unsupported GeoTIFF sample format/bits combo: format=Uint, bits=128"},
      {"undefined samples", image(8, 4), RasterError::Kind::UnsupportedDataType,
       "data type not supported by this format: unsupported GeoTIFF sample format/bits combo: format=Undefined, "
       "bits=8"},
      {"24-bit floats", image(24, 3), RasterError::Kind::UnsupportedDataType,
       "data type not supported by this format: unsupported GeoTIFF sample format/bits combo: format=IeeeFloat, "
       "bits=24"},
      {"not a TIFF", "PK\x03\x04", RasterError::Kind::Other,
       "GeoTIFF read error: Invalid TIFF file: Unknown byte order marker: [80, 75]"},
      {"empty file", "", RasterError::Kind::Other, "GeoTIFF read error: I/O error: failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    auto r = read(dir.write("x.tif", c.bytes));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
  auto missing = read(dir.file("absent.tif"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text().rfind("GeoTIFF read error: I/O error: ", 0), 0u);
}

TEST(GeoTiffReadAdapter, ShortSingleBandImageIsInvalidDimensions) {
  gorvex_test::TempDir dir("kxgeotiff-adapter");
  gorvex_test::TiffBuilder b(false, false);
  const uint64_t at = b.blob({1, 2, 3});
  b.longs(tag::kImageWidth, {2}).longs(tag::kImageLength, {2}).shorts(tag::kBitsPerSample, {8})
      .longs(tag::kStripOffsets, {at}).longs(tag::kStripByteCounts, {3});
  auto r = read(dir.write("short.tif", b.text()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RasterError::Kind::InvalidDimensions);
  EXPECT_EQ(r.error().text(), "invalid dimensions: 2\xC3\x97" "2");
}

}  // namespace
}  // namespace kxgeotiff::formats::geotiff

namespace kxgeotiff::formats::geotiff {
namespace {

// GDAL (through rasterio) writes JPEG GeoTIFFs the way libtiff does: tables
// in the JPEGTables tag, abbreviated streams in the chunks, colour as YCbCr.
// The oracle's own decode is the expectation, within the rounding that two
// JPEG decoders may differ by.
TEST(GeoTiffReadAdapter, ReadsJpegChunksWithSharedTablesAsGdalWritesThem) {
  if (!gorvex_test::python_can_import("rasterio, numpy")) GORVEX_ORACLE_SKIP() << "python3 with rasterio is not available";
  gorvex_test::TempDir dir("kxgeotiff-jpeg");
  ASSERT_TRUE(dir.ok());
  const char* code = R"(
import sys, numpy as np, rasterio
out = sys.argv[1]
y, x = np.mgrid[0:80, 0:100]
rgb = np.stack([(x * 2.5) % 256, (y * 3) % 256, (x + y) % 256]).astype("uint8")
cases = {
    "ycbcr_tiles": dict(count=3, photometric="YCBCR", tiled=True, blockxsize=64, blockysize=64),
    "grey_strips": dict(count=1, blockysize=16),
}
for name, opts in cases.items():
    data = rgb[: opts["count"]]
    with rasterio.open(f"{out}/{name}.tif", "w", driver="GTiff", width=100, height=80, dtype="uint8",
                       compress="JPEG", **opts) as ds:
        ds.write(data)
    with rasterio.open(f"{out}/{name}.tif") as ds:
        ds.read().astype("uint8").tofile(f"{out}/{name}.raw")
)";
  const auto run = gorvex_test::run_python_code(code, {dir.path()}, {.timeout_s = 120, .output_cap = 1 << 20});
  if (!run.ok()) GORVEX_ORACLE_SKIP() << "rasterio could not write the JPEG fixtures";
  for (const char* name : {"ycbcr_tiles", "grey_strips"}) {
    SCOPED_TRACE(name);
    auto r = read(dir.file(std::string(name) + ".tif"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    const auto expected = gorvex_test::read_bytes(dir.file(std::string(name) + ".raw"));
    ASSERT_EQ(r->data.byte_len(), expected.size());
    const auto* got = static_cast<const uint8_t*>(r->data.bytes());
    // Chroma upsampling differs a little between decoders; wrong tables or
    // colours would differ by tens of levels everywhere.
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      const int d = std::abs(int(got[i]) - int(expected[i]));
      worst = std::max(worst, d);
      sum += d;
    }
    EXPECT_LE(worst, 6);
    EXPECT_LE(sum / double(expected.size()), 0.5);
    EXPECT_EQ(kxraster::Metadata(r->metadata.begin(), r->metadata.begin() + 2),
              (kxraster::Metadata{{"geotiff_is_bigtiff", "false"}, {"geotiff_compression", "jpeg"}}));
  }
}


// A PixelIsPoint tie point is the centre of its pixel: the grid is read half
// a cell further up and left than the tie point, where GDAL (through
// rasterio) places it; PixelIsArea files are read at the tie point itself.
// Tie points without a pixel scale are ground control points: no grid and
// no CRS, as GDAL reports them.
TEST(GeoTiffReadAdapter, PlacesPixelIsPointAndGcpImagesAsGdalDoes) {
  if (!gorvex_test::python_can_import("rasterio, numpy")) GORVEX_ORACLE_SKIP() << "python3 with rasterio is not available";
  gorvex_test::TempDir dir("kxgeotiff-point");
  ASSERT_TRUE(dir.ok());
  const char* code = R"(
import sys, numpy as np, rasterio
from rasterio.transform import Affine
out = sys.argv[1]
for name, point, transform in [("area", False, Affine(10, 0, 500000, 0, -5, 4000000)),
                               ("point", True, Affine(10, 0, 500000, 0, -5, 4000000)),
                               ("point_geographic", True, Affine(0.25, 0, -10.5, 0, -0.5, 60.0))]:
    crs = "EPSG:4326" if "geographic" in name else "EPSG:32631"
    with rasterio.open(f"{out}/{name}.tif", "w", driver="GTiff", width=7, height=3, count=1, dtype="uint8",
                       crs=crs, transform=transform) as ds:
        ds.write(np.zeros((1, 3, 7), "uint8"))
        if point:
            ds.update_tags(AREA_OR_POINT="Point")
    with rasterio.open(f"{out}/{name}.tif") as ds:
        assert (ds.tags().get("AREA_OR_POINT") == "Point") == point
        g = ds.transform.to_gdal()
        open(f"{out}/{name}.txt", "w").write(" ".join(repr(v) for v in (g[0], g[1], g[3], g[5])))
from rasterio.control import GroundControlPoint as GCP
with rasterio.open(f"{out}/gcps.tif", "w", driver="GTiff", width=7, height=3, count=1, dtype="uint8",
                   crs="EPSG:4326", gcps=[GCP(0, 0, 10.0, 50.0), GCP(3, 7, 12.0, 49.0), GCP(0, 7, 12.0, 50.0)]) as ds:
    ds.write(np.zeros((1, 3, 7), "uint8"))
with rasterio.open(f"{out}/gcps.tif") as ds:
    assert ds.transform.is_identity and ds.crs is None
)";
  const auto run = gorvex_test::run_python_code(code, {dir.path()}, {.timeout_s = 120, .output_cap = 1 << 20});
  if (!run.ok()) GORVEX_ORACLE_SKIP() << "rasterio could not write the PixelIsPoint and GCP fixtures";
  for (const char* name : {"area", "point", "point_geographic"}) {
    SCOPED_TRACE(name);
    const auto text = gorvex_test::read_bytes(dir.file(std::string(name) + ".txt"));
    std::istringstream in(std::string(text.begin(), text.end()));
    double x0 = 0, dx = 0, y0 = 0, dy = 0;
    ASSERT_TRUE(in >> x0 >> dx >> y0 >> dy);
    auto r = read(dir.file(std::string(name) + ".tif"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_DOUBLE_EQ(r->x_min, x0);
    EXPECT_DOUBLE_EQ(r->cell_size_x, dx);
    EXPECT_DOUBLE_EQ(r->cell_size_y, -dy);
    EXPECT_DOUBLE_EQ(r->y_min + 3 * r->cell_size_y, y0);
  }
  auto gcps = read(dir.file("gcps.tif"));
  ASSERT_TRUE(gcps.ok()) << gcps.error().text();
  EXPECT_TRUE(gcps->crs.is_empty());
  EXPECT_EQ(std::make_tuple(gcps->x_min, gcps->y_min, gcps->cell_size_x, gcps->cell_size_y),
            std::make_tuple(0.0, 0.0, 1.0, 1.0));
}

}  // namespace
}  // namespace kxgeotiff::formats::geotiff

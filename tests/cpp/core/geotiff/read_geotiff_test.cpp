#include "core/geotiff/read_geotiff.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/geotiff/tag_scan.h"
#include "tests/cpp/core/geotiff/tiff_test_support.h"

namespace {

using gorvex::Error;
using gorvex::geotiff::read_geotiff;

using tifftest::Fixture;

// Fixtures made once per test run by tifffile.
class TifffileFiles : public tifftest::TifffileSuite<TifffileFiles> {
 public:
  static constexpr const char* kPrefix = "tiff-read";
};

const char* type_name(kxraster::DataType t) {
  switch (t) {
    case kxraster::DataType::U8: return "uint8";
    case kxraster::DataType::I8: return "int8";
    case kxraster::DataType::U16: return "uint16";
    case kxraster::DataType::I16: return "int16";
    case kxraster::DataType::U32: return "uint32";
    case kxraster::DataType::I32: return "int32";
    case kxraster::DataType::U64: return "uint64";
    case kxraster::DataType::I64: return "int64";
    case kxraster::DataType::F32: return "float32";
    default: return "float64";
  }
}

TEST_F(TifffileFiles, EveryLayoutCodecAndSampleTypeReadsAsTifffileWroteIt) {
  const auto files = manifest();
  ASSERT_GT(files.size(), 50u);
  for (const auto& fx : files) {
    SCOPED_TRACE(fx.name);
    auto r = read_geotiff(dir_ + "/" + fx.name + ".tif");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const auto& raster = r->raster;
    EXPECT_EQ(type_name(raster.data_type), fx.dtype);
    ASSERT_EQ(raster.bands, fx.bands);
    ASSERT_EQ(raster.rows, fx.rows);
    ASSERT_EQ(raster.cols, fx.cols);
    const auto expected = tifftest::read_bytes(dir_ + "/" + fx.name + ".raw");
    ASSERT_EQ(expected.size(), raster.data.byte_len());
    EXPECT_EQ(std::memcmp(expected.data(), raster.data.bytes(), expected.size()), 0);
  }
}

TEST_F(TifffileFiles, GeoTagsGiveExtentCrsNodataAndDatasetMetadata) {
  auto r = read_geotiff(dir_ + "/geo_utm.tif");
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& ras = r->raster;
  // The file's nodata tag, -9999, lies outside its uint16 band: ignored.
  EXPECT_FALSE(r->nodata_declared);
  EXPECT_EQ(ras.x_min, 500000);
  EXPECT_EQ(ras.cell_size_x, 2);
  EXPECT_EQ(ras.cell_size_y, 3);
  EXPECT_EQ(ras.y_min, 4000000 - 37 * 3);
  EXPECT_EQ(ras.crs.epsg, 32633u);
  kxraster::Metadata md{{"AREA", "x < y"}, {"B", "two"}};
  EXPECT_EQ(ras.metadata, md);

  auto plain = read_geotiff(dir_ + "/strip_uint8.tif");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->nodata_declared);
  EXPECT_EQ(plain->raster.nodata, -9999);
  EXPECT_EQ(plain->raster.x_min, 0);
  EXPECT_EQ(plain->raster.y_min, 0);
  EXPECT_EQ(plain->raster.cell_size_x, 1);
  EXPECT_TRUE(plain->raster.crs.is_empty());
}

TEST_F(TifffileFiles, PixelIsPointShiftsHalfACellAndRotationsAreKept) {
  auto area = read_geotiff(dir_ + "/geo_area.tif");
  auto point = read_geotiff(dir_ + "/geo_point.tif");
  ASSERT_TRUE(area.ok() && point.ok());
  EXPECT_EQ(area->raster.x_min, 100);
  EXPECT_EQ(area->raster.y_min, 200 - 4 * 3);
  EXPECT_EQ(point->raster.x_min, 100 - 1);
  EXPECT_EQ(point->raster.y_min, 200 + 1.5 - 4 * 3);
  EXPECT_EQ(point->raster.cell_size_x, 2);
  EXPECT_EQ(point->raster.cell_size_y, 3);

  // NaN is no value of a uint8 band: the tag is ignored.
  auto nan = read_geotiff(dir_ + "/geo_nan.tif");
  ASSERT_TRUE(nan.ok());
  EXPECT_FALSE(nan->nodata_declared);

  // A ModelTransformation with a row rotation: every term as stored, rows
  // as stored (a rotated grid is never flipped).
  auto r = read_geotiff(dir_ + "/geo_rotated.tif");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->raster.is_rotated());
  EXPECT_EQ(r->raster.geotransform(), (std::array<double, 6>{100, 2, 0.5, 200, 0, -3}));
  EXPECT_EQ(std::memcmp(r->raster.data.bytes(), area->raster.data.bytes(), area->raster.data.byte_len()), 0);

  // South row first (pixel scale y -3): read north-up, rows reversed.
  auto south = read_geotiff(dir_ + "/geo_southup.tif");
  ASSERT_TRUE(south.ok()) << south.error().text();
  EXPECT_EQ(south->raster.y_min, 200);
  EXPECT_EQ(south->raster.cell_size_y, 3);
  const auto* north_up = south->raster.data.bytes();
  const auto* stored = area->raster.data.bytes();
  for (size_t row = 0; row < 4; ++row)
    EXPECT_EQ(std::memcmp(north_up + row * 6, stored + (3 - row) * 6, 6), 0) << row;
}

TEST_F(TifffileFiles, PaletteImagesReadAsTheirIndices) {
  auto path = dir_ + "/palette.tif";
  auto src = gorvex::file_source(path);
  ASSERT_TRUE(src.ok());
  auto tags = gorvex::geotiff::read_geo_tags_from(*src.value());
  ASSERT_TRUE(tags.has_value());
  ASSERT_EQ(tags->palette_offsets.size(), 1u);
  // The patched bytes read as BlackIsZero (1) in the file's byte order.
  gorvex::geotiff::PatchedReader patched(std::move(src).value(), *tags);
  uint8_t two[2];
  ASSERT_TRUE(patched.read_exact_at(tags->palette_offsets[0], two).ok());
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 0);
}

// Damaged files fail with an error of the documented kind, never a crash.
TEST_F(TifffileFiles, TruncatedAndCorruptFilesGiveCleanErrors) {
  const auto good = tifftest::read_bytes(dir_ + "/zlib_tile_float32.tif");
  ASSERT_GT(good.size(), 400u);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"not tiff", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0}});
  cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8)});
  cases.push_back({"cut in the data", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
  auto flipped = good;
  for (size_t i = 16; i < 400; i += 7) flipped[good.size() - i] ^= 0x5A;  // chunk data scrambled
  cases.push_back({"scrambled data", flipped});
  auto far_ifd = good;
  far_ifd[4] = 0xFF, far_ifd[5] = 0xFF, far_ifd[6] = 0xFF, far_ifd[7] = 0x7F;
  cases.push_back({"directory past the end", far_ifd});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/broken.tif";
    tifftest::write_bytes(path, c.bytes);
    auto r = read_geotiff(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << r.error().text();
    EXPECT_EQ(r.error().text().rfind(path + ": ", 0), 0u) << r.error().text();
  }
}

TEST(GeoTiffRead, MissingFileIsNotFound) {
  auto r = read_geotiff("/nonexistent/dir/x.tif");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_not_found());
}

TEST(HalfFloat, WidensExactly) {
  using gorvex::geotiff::half_to_float;
  EXPECT_EQ(half_to_float(0x3C00), 1.0f);
  EXPECT_EQ(half_to_float(0xC000), -2.0f);
  EXPECT_EQ(half_to_float(0x7BFF), 65504.0f);
  EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(half_to_float(0x7C00)));
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
}

}  // namespace

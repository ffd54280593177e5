#include "geotiff_lib/adapter/write_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "geotiff_lib/compression/compression.h"
#include "geotiff_lib/raster_adapter/install.h"
#include "geotiff_lib/writer/written_tiff.h"
#include "raster_lib/formats/geotiff/packed_rgb.h"
#include "raster_lib/registry/raster_registry.h"
#include "support/temp_dir.h"

namespace {

namespace adapter = kxgeotiff::formats::geotiff;
using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterData;

Raster make(size_t cols, size_t rows, size_t bands, RasterData data, DataType type) {
  Raster r;
  r.cols = cols;
  r.rows = rows;
  r.bands = bands;
  r.x_min = 100;
  r.y_min = 200;
  r.cell_size_x = 2;
  r.cell_size_y = 3;
  r.nodata = -9999;
  r.data_type = type;
  r.data = std::move(data);
  return r;
}

TEST(GeoTiffWriteAdapter, PackedRgbBecomesThreeBytesAPixel) {
  gorvex_test::TempDir dir;
  for (const char* value : {"packed_rgb", "PACKED_RGB", "Packed_Rgb"}) {
    Raster r = make(2, 1, 1, RasterData(std::vector<uint32_t>{0x44332211u, 0x000000FFu}), DataType::U32);
    r.metadata = {{"Color_Interpretation", value}, {"color_interpretation", "gray"}};
    ASSERT_TRUE(kxraster::formats::geotiff::raster_is_packed_rgb(r));
    const std::string path = dir.file("packed.tif");
    ASSERT_TRUE(adapter::write_with_options(r, path, {}).ok());
    const auto f = written_tiff::read(path);
    const auto& d = f.dirs.at(0);
    EXPECT_EQ(d.find(277)->numbers(), (std::vector<uint64_t>{3}));
    EXPECT_EQ(d.find(262)->numbers(), (std::vector<uint64_t>{2}));
    EXPECT_EQ(d.find(258)->numbers(), (std::vector<uint64_t>{8, 8, 8}));
    auto strip = kxgeotiff::deflate::decompress(written_tiff::chunks(f, d).at(0), 0);
    ASSERT_TRUE(strip.ok());
    EXPECT_EQ(*strip, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0xFF, 0, 0}));
  }
  // Only the first pair counts; without it the band stays 32-bit.
  Raster plain = make(2, 1, 1, RasterData(std::vector<uint32_t>{1, 2}), DataType::U32);
  plain.metadata = {{"color_interpretation", "gray"}, {"color_interpretation", "packed_rgb"}};
  EXPECT_FALSE(kxraster::formats::geotiff::raster_is_packed_rgb(plain));
  const std::string path = dir.file("plain.tif");
  ASSERT_TRUE(adapter::write_with_options(plain, path, {}).ok());
  const auto f = written_tiff::read(path);
  EXPECT_EQ(f.dirs[0].find(258)->numbers(), (std::vector<uint64_t>{32}));
  EXPECT_EQ(f.dirs[0].find(262)->numbers(), (std::vector<uint64_t>{1}));
}

TEST(GeoTiffWriteAdapter, SamplesAreInterleavedAndConvertedToTheDataType) {
  Raster f32 = make(2, 1, 3, RasterData(std::vector<float>{1, 2, 10, 20, 100, 200}), DataType::F32);
  auto chunky = adapter::raster_to_chunky<float>(f32);
  EXPECT_EQ(std::vector<float>(chunky.begin(), chunky.end()), (std::vector<float>{1, 10, 100, 2, 20, 200}));
  // Storage of another type than the data type: truncated, clamped, NaN to 0.
  Raster i8 = make(4, 1, 1, RasterData(std::vector<double>{300.7, -3.9, NAN, -1000}), DataType::I8);
  auto narrow = adapter::raster_to_chunky<int8_t>(i8);
  EXPECT_EQ(std::vector<int8_t>(narrow.begin(), narrow.end()), (std::vector<int8_t>{127, -3, 0, -128}));
}

TEST(GeoTiffWriteAdapter, BandPlanesAreInterleavedIntoEveryChunk) {
  gorvex_test::TempDir dir;
  const size_t cols = 45, rows = 7;
  for (size_t bands : {3, 4}) {
    std::vector<uint8_t> planes(cols * rows * bands);
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = static_cast<uint8_t>(i * 13 + i / 7);
    Raster r = make(cols, rows, bands, RasterData(planes), DataType::U8);
    for (bool tiled : {false, true}) {
      SCOPED_TRACE(std::to_string(bands) + (tiled ? " bands, tiles" : " bands, strips"));
      kxraster::GeoTiffWriteOptions o;
      o.compression = kxraster::GeoTiffCompression::None;
      if (tiled) o.layout = kxraster::GeoTiffTileLayout{32, 16};
      const std::string path = dir.file("planes.tif");
      ASSERT_TRUE(adapter::write_with_options(r, path, o).ok());
      const auto f = written_tiff::read(path);
      const auto chunks = written_tiff::chunks(f, f.dirs.at(0));
      ASSERT_EQ(chunks.size(), tiled ? 2u : 1u);
      for (size_t y = 0; y < rows; ++y)
        for (size_t x = 0; x < cols; ++x)
          for (size_t b = 0; b < bands; ++b) {
            const size_t chunk = tiled ? x / 32 : 0;
            const size_t width = tiled ? 32 : cols;
            const size_t at = (y * width + (tiled ? x % 32 : x)) * bands + b;
            ASSERT_EQ(chunks[chunk][at], planes[b * cols * rows + y * cols + x]) << x << "," << y << "," << b;
          }
    }
  }
}

TEST(GeoTiffWriteAdapter, DefaultsGeoreferencingAndEpsgKeys) {
  gorvex_test::TempDir dir;
  struct Case {
    std::optional<uint32_t> epsg;
    std::optional<uint16_t> model;  // GTModelType, none: no GeoKey tags
  };
  for (const Case& c : {Case{4326, 2}, Case{32633, 1}, Case{70000, std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    Raster r = make(3, 2, 1, RasterData(std::vector<int16_t>{1, 2, 3, 4, 5, 6}), DataType::I16);
    r.crs.epsg = c.epsg;
    const std::string path = dir.file("d.tif");
    ASSERT_TRUE(adapter::write_with_options(r, path, {}).ok());
    const auto f = written_tiff::read(path);
    const auto& d = f.dirs.at(0);
    EXPECT_FALSE(f.bigtiff);
    EXPECT_EQ(d.find(259)->numbers(), (std::vector<uint64_t>{8})) << "Deflate when unset";
    EXPECT_EQ(d.find(278)->numbers(), (std::vector<uint64_t>{2})) << "strips of up to 256 rows";
    EXPECT_EQ(d.find(305)->text(), "tarnwick");
    EXPECT_EQ(d.find(42113)->text(), "-9999");
    EXPECT_EQ(d.find(33922)->as<double>(), (std::vector<double>{0, 0, 0, 100, 206, 0}));
    EXPECT_EQ(d.find(33550)->as<double>(), (std::vector<double>{2, 3, 0}));
    if (c.model) EXPECT_EQ(d.find(34735)->numbers()[7], *c.model);
    else EXPECT_EQ(d.find(34735), nullptr);
  }
}

TEST(GeoTiffWriteAdapter, CogLayoutAndPrefixedErrors) {
  gorvex_test::TempDir dir;
  Raster r = make(1100, 1000, 1, RasterData(std::vector<uint8_t>(1100 * 1000, 9)), DataType::U8);
  kxraster::CogWriteOptions cog;
  ASSERT_TRUE(adapter::write_with_options(r, dir.file("c.tif"), kxraster::cog_geotiff_options(cog)).ok());
  const auto f = written_tiff::read(dir.file("c.tif"));
  ASSERT_EQ(f.dirs.size(), 2u);
  EXPECT_EQ(f.dirs[0].find(322)->numbers(), (std::vector<uint64_t>{512}));
  EXPECT_EQ(f.dirs[1].find(256)->numbers(), (std::vector<uint64_t>{550}));

  Raster f32 = make(4, 4, 1, RasterData(std::vector<float>(16)), DataType::F32);
  kxraster::GeoTiffWriteOptions jpeg;
  jpeg.compression = kxraster::GeoTiffCompression::Jpeg;
  auto e = adapter::write_with_options(f32, dir.file("e.tif"), jpeg);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "GeoTIFF write error: Unsupported sample format: 32 bits, format=3");
  jpeg.layout = kxraster::GeoTiffCogLayout{16};
  e = adapter::write_with_options(f32, dir.file("e.tif"), jpeg);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "COG write error: Unsupported sample format: 32 bits, format=3");
  // Storage that does not fill the raster is refused before it is read.
  Raster short_data = make(4, 4, 3, RasterData(std::vector<uint8_t>(20)), DataType::U8);
  e = adapter::write_with_options(short_data, dir.file("s.tif"), {});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text(), "GeoTIFF write error: Data size mismatch: expected 48 samples, got 20");
  EXPECT_FALSE(std::filesystem::exists(dir.file("s.tif")));
}

TEST(GeoTiffWriteAdapter, TheRasterRegistryWritesThroughIt) {
  gorvex_test::TempDir dir;
  kxgeotiff::install_raster_codec();
  Raster r = make(2, 2, 1, RasterData(std::vector<uint8_t>{1, 2, 3, 4}), DataType::U8);
  ASSERT_TRUE(kxraster::raster_format::write(kxraster::RasterFormat::GeoTiff, r, dir.file("reg.tif")).ok());
  EXPECT_EQ(written_tiff::read(dir.file("reg.tif")).dirs.size(), 1u);
}

}  // namespace

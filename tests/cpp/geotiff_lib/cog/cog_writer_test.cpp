#include "geotiff_lib/cog/cog_writer.h"
#include "geotiff_lib/cog/ghost_area.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "geotiff_lib/writer/written_tiff.h"
#include "support/temp_dir.h"

namespace {

using kxgeotiff::CogWriter;
using kxgeotiff::TiffCompression;

CogWriter writer(uint32_t w, uint32_t h, uint32_t tile, uint16_t bands = 1) {
  CogWriter c;
  c.width = w;
  c.height = h;
  c.tile_size = tile;
  c.bands = bands;
  return c;
}

TEST(CogWriter, OverviewFactorsFollowTheShorterSide) {
  EXPECT_EQ(writer(1000, 600, 256).compute_overview_levels(), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(writer(512, 4000, 512).compute_overview_levels(), (std::vector<uint32_t>{}));
  EXPECT_EQ(writer(100, 100, 512).compute_overview_levels(), (std::vector<uint32_t>{}));
  CogWriter given = writer(1000, 600, 256);
  given.overview_factors = std::vector<uint32_t>{3};
  EXPECT_EQ(given.compute_overview_levels(), (std::vector<uint32_t>{3}));
}

std::vector<uint8_t> bytes_of(const std::vector<float>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

TEST(CogWriter, ResamplingPicksCentresAndAveragesValidSamples) {
  CogWriter nearest = writer(10, 1, 512);
  nearest.resampling = 0;
  std::vector<uint8_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, eleven{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(nearest.resample_overview(ten, 10, 1, 1, 5, 1), (std::vector<uint8_t>{1, 3, 5, 7, 9}));
  EXPECT_EQ(nearest.resample_overview(eleven, 11, 1, 1, 6, 1), (std::vector<uint8_t>{0, 2, 4, 6, 8, 10}));

  CogWriter mean = writer(2, 2, 512);
  EXPECT_EQ(mean.resample_overview(std::vector<uint8_t>{1, 2, 2, 2}, 2, 2, 1, 1, 1), (std::vector<uint8_t>{2}))
      << "integer means are rounded (1.75 gives 2), as the core's overviews are";
  EXPECT_EQ(mean.resample_overview(std::vector<uint8_t>{1, 2, 1, 1}, 2, 2, 1, 1, 1), (std::vector<uint8_t>{1}));
  EXPECT_EQ(mean.resample_overview(std::vector<uint8_t>{1, 2, 1, 2}, 2, 2, 1, 1, 1), (std::vector<uint8_t>{2}))
      << "half away from zero";
  // 5 columns to 3: blocks 0, 1-2 and 3-4.
  EXPECT_EQ(mean.resample_overview(std::vector<uint8_t>{10, 20, 40, 60, 100}, 5, 1, 1, 3, 1),
            (std::vector<uint8_t>{10, 30, 80}));

  // Floats: NaN and nodata stay out of the means; a block of nothing else is nodata.
  CogWriter f = writer(4, 2, 512);
  f.bits_per_sample = 32;
  f.sample_format = kxgeotiff::SampleFormat::IeeeFloat;
  f.nodata = -9999.0;
  const std::vector<float> src{1, NAN, -9999, -9999, 3, 5, -9999, NAN};
  const auto out = f.resample_overview(bytes_of(src), 4, 2, 4, 2, 1);
  float got[2];
  std::memcpy(got, out.data(), 8);
  EXPECT_EQ(got[0], 3.0f);
  EXPECT_EQ(got[1], -9999.0f);
  // Without nodata, an all-NaN block stays NaN.
  f.nodata.reset();
  const auto nan = f.resample_overview(bytes_of({NAN, NAN, NAN, NAN}), 2, 2, 4, 1, 1);
  float v;
  std::memcpy(&v, nan.data(), 4);
  EXPECT_TRUE(std::isnan(v));
}

TEST(CogGhostArea, SizeLineCountsTheBodyAndTilesAreFramed) {
  const auto g = kxgeotiff::cog::ghost_area();
  const std::string text(g.begin(), g.end());
  ASSERT_TRUE(text.starts_with("GDAL_STRUCTURAL_METADATA_SIZE=000140 bytes\n")) << text;
  EXPECT_EQ(g.size(), 184u) << "43-byte line, 140-byte body, one pad byte";
  EXPECT_NE(text.find("LAYOUT=IFDS_BEFORE_DATA\n"), std::string::npos);
  EXPECT_NE(text.find("BLOCK_LEADER=SIZE_AS_UINT4\n"), std::string::npos);
  std::vector<uint8_t> out;
  const std::vector<uint8_t> tile{1, 2, 3, 4, 5, 6}, tiny{9, 8};
  kxgeotiff::cog::append_framed_tile(out, tile);
  kxgeotiff::cog::append_framed_tile(out, tiny);
  EXPECT_EQ(out, (std::vector<uint8_t>{6, 0, 0, 0, 1, 2, 3, 4, 5, 6, 3, 4, 5, 6,  //
                                       2, 0, 0, 0, 9, 8, 0, 0, 9, 8}));
}

TEST(CogWriter, DirectoriesFullToSmallestAndDataSmallestToFull) {
  gorvex_test::TempDir dir;
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "BigTIFF" : "classic");
    CogWriter c = writer(1000, 600, 256, 4);
    c.compression = TiffCompression::WebP;
    c.bigtiff = big;
    c.nodata = 0.0;
    c.geo_transform = std::array<double, 6>{10, 1, 0, 20, 0, -1};
    std::vector<uint8_t> px(1000 * 600 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 4 == 3 ? 200 : i / 4000);
    const std::string path = dir.file("cog.tif");
    ASSERT_TRUE(std::move(c).epsg(4326).write_u8(path, px).ok());
    const auto f = written_tiff::read(path);
    EXPECT_EQ(f.bigtiff, big);
    ASSERT_EQ(f.dirs.size(), 3u);
    const uint32_t widths[] = {1000, 500, 250}, heights[] = {600, 300, 150};
    for (size_t i = 0; i < 3; ++i) {
      const auto& d = f.dirs[i];
      EXPECT_EQ(d.find(256)->numbers()[0], widths[i]);
      EXPECT_EQ(d.find(257)->numbers()[0], heights[i]);
      EXPECT_EQ(d.find(254) != nullptr, i > 0);
      EXPECT_EQ(d.find(42113) != nullptr, i == 0) << "nodata in the full-resolution directory only";
      EXPECT_EQ(d.find(34735) != nullptr, i == 0);
      EXPECT_EQ(d.find(338)->numbers(), (std::vector<uint64_t>{2}));
      EXPECT_EQ(d.find(262)->numbers(), (std::vector<uint64_t>{2}));
      EXPECT_EQ(d.find(305), nullptr);
      EXPECT_EQ(d.find(282), nullptr);
      EXPECT_EQ(d.find(324)->type, big ? 16 : 4);
      EXPECT_EQ(d.offset % 2, 0u);
    }
    EXPECT_EQ(f.dirs[0].find(34735)->numbers()[7], 2u) << "4326 is geographic";
    EXPECT_EQ(f.dirs[0].offset, (big ? 16u : 8u) + 184);
    auto first = [&](size_t i) { return f.dirs[i].find(324)->numbers().front(); };
    auto last = [&](size_t i) { return f.dirs[i].find(324)->numbers().back(); };
    EXPECT_GT(first(2), f.dirs[2].offset);
    EXPECT_LT(last(2), first(1));
    EXPECT_LT(last(1), first(0));
    EXPECT_EQ(f.dirs[0].find(324)->numbers().size(), 4u * 3);
    // Alpha below 255: lossless tiles decode to the pixels.
    const auto tiles = written_tiff::chunks(f, f.dirs[0]);
    auto tile = kxgeotiff::decompress(TiffCompression::WebP, tiles[0], 256 * 256 * 4);
    ASSERT_TRUE(tile.ok());
    EXPECT_EQ(0, std::memcmp(tile->data(), px.data(), 256 * 4));
  }
}

TEST(CogWriter, RefusalsAndEpsgKinds) {
  gorvex_test::TempDir dir;
  CogWriter jpeg = writer(16, 16, 16, 1);
  jpeg.compression = TiffCompression::Jpeg;
  auto r = std::move(jpeg).write_u16(dir.file("u16.tif"), std::vector<uint16_t>(256));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Unsupported sample format: 16 bits, format=1");
  CogWriter webp = writer(16, 16, 16, 2);
  webp.compression = TiffCompression::WebP;
  r = std::move(webp).write_u8(dir.file("two.tif"), std::vector<uint8_t>(512));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Unsupported tag value for SamplesPerPixel: 2");
  EXPECT_FALSE(std::filesystem::exists(dir.file("u16.tif")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("two.tif")));
  r = writer(16, 16, 0).write_u8(dir.file("zero.tif"), std::vector<uint8_t>(256));
  EXPECT_FALSE(r.ok());

  for (auto [code, model] : {std::pair<uint16_t, uint16_t>{4326, 2}, {3857, 1}, {5000, 1}}) {
    CogWriter c = writer(8, 8, 16);
    c = std::move(c).epsg(code);
    EXPECT_EQ(c.geo_keys->encode()->directory[7], model) << code;
  }
}

}  // namespace

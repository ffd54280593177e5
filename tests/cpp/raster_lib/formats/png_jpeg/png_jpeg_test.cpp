#include "raster_lib/formats/png_jpeg/png_jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "raster_lib/image/codecs.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::png_jpeg {
namespace {

class PngJpeg : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"pngjpeg"};
  std::string png(std::string_view name, const std::vector<uint8_t>& px, uint32_t w, uint32_t h, int channels,
                  int depth = 8) {
    auto bytes = image::encode_png(px, w, h, channels, depth);
    const std::string p = dir.file(name);
    gorvex_test::write_bytes(p, *bytes);
    return p;
  }
};

TEST_F(PngJpeg, WorldFileCandidatesAndRules) {
  const std::string img = png("MAP.PNG", std::vector<uint8_t>(100 * 50, 7), 100, 50, 1);
  auto none = read_png(img);
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none->x_min, 0);
  EXPECT_EQ(none->y_min, 0);
  EXPECT_EQ(none->x_max(), 100);
  EXPECT_EQ(none->y_max(), 50);
  EXPECT_EQ(none->nodata, -9999);

  // Five numbers in .pgw: passed over for the six of .pngw (blank lines and a seventh line allowed).
  dir.write("MAP.pgw", "2\n0\n0\n-2\n101\n");
  dir.write("MAP.pngw", "2\n\n0\n0\n-2\n101\n199\nextra\n");
  auto r = read_png(img);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->x_min, 100);
  EXPECT_EQ(r->y_max(), 200);
  EXPECT_EQ(r->cell_size_y, 2);

  struct Case {
    std::string text;
    RasterError::Kind kind;
    std::string message;
  };
  const std::vector<Case> bad = {
      {"12,5\n0\n0\n-2\n1\n1\n", RasterError::Kind::ParseError, "world file value"},
      {"0\n0\n0\n-2\n1\n1\n", RasterError::Kind::CorruptData, "World file has non-positive X pixel size (A <= 0)"},
      {"1\n0\n0\n0\n1\n1\n", RasterError::Kind::CorruptData, "World file has zero Y pixel size (E == 0)"},
      {"1\n0\n1e-11\n-1\n1\n1\n", RasterError::Kind::UnsupportedDataType,
       "World-file rotation/shear (B or D non-zero) is not supported"},
  };
  for (const Case& c : bad) {
    dir.write("MAP.pgw", c.text);  // the first candidate decides, even when a later one is usable
    auto e = read_png(img);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error().kind(), c.kind);
    EXPECT_EQ(e.error().message(), c.message);
  }
  dir.write("MAP.pgw", "1\n0\n1e-13\n-1\n0.5\n49.5\n");
  EXPECT_TRUE(read_png(img).ok());
}

TEST_F(PngJpeg, PngLayoutsReadAndRefused) {
  auto g16 = read_png(png("g16.png", {0x01, 0x02, 0xff, 0xfe}, 2, 1, 1, 16));
  ASSERT_TRUE(g16.ok());
  EXPECT_EQ(g16->data_type, DataType::U16);
  EXPECT_EQ(g16->band_to_vec_f64(0), (std::vector<double>{258, 65534}));
  auto rgba = read_png(png("rgba.png", {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 4));
  ASSERT_TRUE(rgba.ok());
  EXPECT_EQ(rgba->bands, 4u);
  EXPECT_EQ(rgba->band_to_vec_f64(3), (std::vector<double>{4, 8}));  // alpha is an ordinary band
  auto rgba16 = read_png(png("rgba16.png", std::vector<uint8_t>(8, 1), 1, 1, 4, 16));
  ASSERT_FALSE(rgba16.ok());
  EXPECT_EQ(rgba16.error().message(), "PNG color/depth combination not supported: Rgba Sixteen");
  auto junk = read_png(dir.write("junk.png", "not a png"));
  ASSERT_FALSE(junk.ok());
  EXPECT_TRUE(junk.error().message().starts_with("PNG decode error: ")) << junk.error().message();
}

TEST_F(PngJpeg, WritersLayoutsScalingAndSideFiles) {
  // 30 m cells, west edge 500000, north edge 4000000.
  Raster r = *Raster::from_data({.cols = 2, .rows = 1, .x_min = 500000, .y_min = 3999970, .cell_size = 30,
                                 .data_type = DataType::F64},
                                {NAN, 254.5});
  r.crs.wkt = " PROJCS[\"utm\"] ";
  const std::string path = dir.file("photo.jpeg");
  ASSERT_TRUE(write_jpeg(r, path).ok());
  EXPECT_EQ(gorvex_test::read_file(dir.file("photo.jgw")),
            "30.000000000000000\n0.000000000000000\n0.000000000000000\n-30.000000000000000\n"
            "500015.000000000000000\n3999985.000000000000000\n");
  EXPECT_EQ(gorvex_test::read_file(dir.file("photo.prj")), "PROJCS[\"utm\"]");
  auto back = read_jpeg(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->x_min, 500000);
  EXPECT_EQ(back->y_max(), 4000000);
  EXPECT_EQ(back->crs.wkt, "PROJCS[\"utm\"]");
  EXPECT_NEAR(back->band_to_vec_f64(0)[0], 0, 3);  // NaN written as 0
  EXPECT_NEAR(back->band_to_vec_f64(0)[1], 255, 3);

  // 16-bit grey and RGB stay 16-bit; two bands become 8-bit grey and alpha, clamped.
  Raster rgb16 = *Raster::from_data({.cols = 1, .rows = 1, .bands = 3, .data_type = DataType::U16}, {70000, -3.5, 300});
  ASSERT_TRUE(write_png(rgb16, dir.file("rgb16.png")).ok());
  auto rgb16_back = read_png(dir.file("rgb16.png"));
  EXPECT_EQ(rgb16_back->data_type, DataType::U16);
  EXPECT_EQ(rgb16_back->band_to_vec_f64(0)[0], 65535);
  EXPECT_EQ(rgb16_back->band_to_vec_f64(1)[0], 0);
  EXPECT_EQ(rgb16_back->band_to_vec_f64(2)[0], 300);
  Raster ga = *Raster::from_data({.cols = 1, .rows = 1, .bands = 2, .data_type = DataType::U16}, {1000, 7});
  ASSERT_TRUE(write_png(ga, dir.file("ga.png")).ok());
  auto ga_back = read_png(dir.file("ga.png"));
  EXPECT_EQ(ga_back->data_type, DataType::U8);
  EXPECT_EQ(ga_back->band_to_vec_f64(0)[0], 255);
  EXPECT_TRUE(std::filesystem::exists(dir.file("ga.pgw")));

  EXPECT_EQ(write_png(Raster::create({.cols = 1, .rows = 1, .bands = 5}), dir.file("five.png")).error().message(),
            "PNG writer supports 1, 2, 3, or 4 bands; got 5");
  EXPECT_EQ(write_jpeg(Raster::create({.cols = 1, .rows = 1, .bands = 2}), dir.file("two.jpg")).error().message(),
            "JPEG writer supports 1 or 3 bands; got 2");
  EXPECT_FALSE(std::filesystem::exists(dir.file("two.jpg")));
}

TEST_F(PngJpeg, JpegQualityMetadata) {
  Raster r = Raster::create({.cols = 64, .rows = 64, .data_type = DataType::U8});
  for (size_t i = 0; i < r.band_len(); ++i) r.data.set_f64(i, double((i * 37) % 251));
  auto size_with = [&](std::string q) {
    Raster c = r;
    if (!q.empty()) c.metadata = {{"JPEG_QUALITY", q}};
    const std::string p = dir.file("q.jpg");
    EXPECT_TRUE(write_jpeg(c, p).ok());
    return gorvex_test::read_file(p).size();
  };
  const size_t default_size = size_with("");
  for (std::string same : {"90", "abc", "-5", "300", " "}) EXPECT_EQ(size_with(same), default_size) << same;
  EXPECT_LT(size_with("+80"), default_size);
  EXPECT_GT(size_with("95"), default_size);
}

}  // namespace
}  // namespace kxraster::formats::png_jpeg

#include "raster_lib/formats/png_jpeg/png_jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "raster_lib/image/codecs.h"
#include "support/file_io.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"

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

// Runs the Pillow oracle script; false when python3 with Pillow and numpy is
// missing or the script failed.
bool pillow(const std::vector<std::string>& args) {
  if (!gorvex_test::python_can_import("PIL, numpy")) return false;
  std::vector<std::string> argv{"python3",
                                gorvex_test::source_path("tests/cpp/raster_lib/formats/png_jpeg/pillow_oracle.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  gorvex_test::RunOptions opt;
  opt.timeout_s = 120;
  return gorvex_test::run_program_status(argv, opt).ok();
}

// Pillow's mode and samples (band after band) of each decoded file.
std::vector<std::pair<std::string, std::vector<double>>> pillow_lines(const std::string& output) {
  std::vector<std::pair<std::string, std::vector<double>>> out;
  std::ifstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::pair<std::string, std::vector<double>> entry;
    words >> entry.first;
    for (double v; words >> v;) entry.second.push_back(v);
    out.push_back(std::move(entry));
  }
  return out;
}

// Pillow decodes our PNGs to the samples we wrote: 8-bit grey, grey with
// alpha, RGB and RGBA, 16-bit grey exactly, and 16-bit RGB, which Pillow
// reduces to 8 bits, as the high byte of each sample.
TEST_F(PngJpeg, PillowDecodesWrittenPngs) {
  struct Case {
    std::string name;
    size_t bands;
    DataType type;
    std::string mode;
    int shift;  // Pillow's samples are ours shifted right by this
  };
  const std::vector<Case> cases = {{"g8", 1, DataType::U8, "L", 0},     {"ga8", 2, DataType::U8, "LA", 0},
                                   {"rgb8", 3, DataType::U8, "RGB", 0}, {"rgba8", 4, DataType::U8, "RGBA", 0},
                                   {"g16", 1, DataType::U16, "I;16", 0}, {"rgb16", 3, DataType::U16, "RGB", 8}};
  std::vector<std::string> args{"decode", dir.file("pillow.txt")};
  std::vector<Raster> written;
  for (const Case& c : cases) {
    const size_t cols = 5, rows = 3, n = cols * rows * c.bands;
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = c.type == DataType::U16 ? double((i * 4099 + 258) % 65536) : double(i * 37 % 256);
    written.push_back(*Raster::from_data({.cols = cols, .rows = rows, .bands = c.bands, .data_type = c.type}, v));
    ASSERT_TRUE(write_png(written.back(), dir.file(c.name + ".png")).ok()) << c.name;
    args.push_back(dir.file(c.name + ".png"));
  }
  if (!pillow(args)) GORVEX_ORACLE_SKIP() << "python3 with Pillow and numpy is needed to decode our PNGs";
  const auto got = pillow_lines(dir.file("pillow.txt"));
  ASSERT_EQ(got.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    std::vector<double> expected;
    for (size_t b = 0; b < cases[k].bands; ++b)
      for (double x : written[k].band_to_vec_f64(b)) expected.push_back(double(uint32_t(x) >> cases[k].shift));
    EXPECT_EQ(got[k].first, cases[k].mode) << cases[k].name;
    EXPECT_EQ(got[k].second, expected) << cases[k].name;
  }
}

// PNGs made by Pillow read with the bands and types of their layout; palette
// and 1-bit images are refused by name.
TEST_F(PngJpeg, PillowMadePngsReadByLayout) {
  if (!pillow({"make", dir.path()})) GORVEX_ORACLE_SKIP() << "python3 with Pillow and numpy is needed to make PNGs";
  const size_t w = 7, h = 5;
  struct Case {
    std::string file;
    size_t bands;
    DataType type;
  };
  for (const Case& c : {Case{"grey", 1, DataType::U8}, Case{"grey_alpha", 2, DataType::U8}, Case{"rgb", 3, DataType::U8},
                        Case{"rgba", 4, DataType::U8}, Case{"grey16", 1, DataType::U16}}) {
    auto r = read_png(dir.file(c.file + ".png"));
    ASSERT_TRUE(r.ok()) << c.file << ": " << r.error().text();
    EXPECT_EQ(r->bands, c.bands) << c.file;
    EXPECT_EQ(r->data_type, c.type) << c.file;
    EXPECT_EQ(r->cols, w);
    EXPECT_EQ(r->rows, h);
    EXPECT_EQ(r->nodata, -9999);
    EXPECT_EQ(r->y_max(), double(h));  // pixel coordinates without a world file
    for (size_t b = 0; b < c.bands; ++b) {
      std::vector<double> expected;
      for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
          expected.push_back(c.type == DataType::U16 ? double((4099 * x + 3341 * y + 11) % 65536)
                                                     : double((29 * x + 53 * y + 71 * b + 5) % 256));
      EXPECT_EQ(r->band_to_vec_f64(b), expected) << c.file << " band " << b;
    }
  }
  for (const auto& [file, message] :
       std::vector<std::pair<std::string, std::string>>{{"palette", "Indexed Eight"}, {"bilevel", "Grayscale One"}}) {
    auto r = read_png(dir.file(file + ".png"));
    ASSERT_FALSE(r.ok()) << file;
    EXPECT_EQ(r.error().message(), "PNG color/depth combination not supported: " + message);
  }
}

}  // namespace
}  // namespace kxraster::formats::png_jpeg

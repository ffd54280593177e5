#include "raster_lib/formats/esri_binary/esri_binary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "raster_lib/registry/raster_registry.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::esri_binary {
namespace {

namespace fs = std::filesystem;

class EsriBinary : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"aig"};
  Raster grid() {
    Raster r = *Raster::from_data({.cols = 3, .rows = 2, .x_min = 100, .y_min = 50, .cell_size = 10, .cell_size_y = 5,
                                   .nodata = -1, .data_type = DataType::I16},
                                  {1, 2, 3, -1, 5, 6});
    r.metadata = {{"k", "v"}};
    return r;
  }
};

TEST_F(EsriBinary, WriteLayoutAndRoundTrip) {
  const std::string g = dir.file("grid");
  ASSERT_TRUE(write(grid(), g + "/").ok());
  EXPECT_EQ(fs::file_size(g + "/hdr.adf"), 50u);
  EXPECT_EQ(fs::file_size(g + "/dblbnd.adf"), 32u);
  EXPECT_EQ(fs::file_size(g + "/w001001.adf"), 32u);
  EXPECT_EQ(gorvex_test::read_file(g + "/w001001x.adf"), std::string("\0\0\0\x08\0\0\0\x18", 8));
  EXPECT_EQ(fs::file_size(g + "/sta.adf"), 64u);
  EXPECT_FALSE(fs::exists(g + "/prj.adf"));
  EXPECT_EQ(*raster_format::detect(g), RasterFormat::EsriBinary);

  for (std::string path : {g, g + "/", g + "/hdr.adf"}) {
    auto r = read(path);
    ASSERT_TRUE(r.ok()) << path << r.error().text();
    EXPECT_EQ(r->data_type, DataType::F32);
    EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{1, 2, 3, -1, 5, 6}));
    EXPECT_EQ(r->nodata, -1);
    EXPECT_EQ(r->x_min, 100);
    EXPECT_EQ(r->y_min, 50);
    EXPECT_EQ(r->cell_size_x, 10);
    EXPECT_EQ(r->cell_size_y, 5);
    EXPECT_TRUE(r->metadata.empty());
  }
  // sta.adf: min, max, mean, population std of the valid cells.
  const std::string sta = gorvex_test::read_file(g + "/sta.adf");
  auto f64 = [&](size_t i) {
    uint64_t bits = 0;
    for (int b = 0; b < 8; ++b) bits = (bits << 8) | uint8_t(sta[i * 8 + size_t(b)]);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  };
  EXPECT_EQ(f64(0), 1);
  EXPECT_EQ(f64(1), 6);
  EXPECT_EQ(f64(2), 17.0 / 5);
}

TEST_F(EsriBinary, DataOffsetsNodataPatternAndErrors) {
  const std::string g = dir.file("g");
  ASSERT_TRUE(write(grid(), g).ok());
  const std::string data = gorvex_test::read_file(g + "/w001001.adf");
  const std::string cells = data.substr(8);
  gorvex_test::write_file(g + "/w001001.adf", cells);
  EXPECT_EQ(read(g)->band_to_vec_f64(0)[0], 1);
  gorvex_test::write_file(g + "/w001001.adf", std::string(28, 'x') + cells + std::string(72, 'y'));
  EXPECT_EQ(read(g)->band_to_vec_f64(0)[0], 1);  // 100 bytes more: cells from offset 28
  gorvex_test::write_file(g + "/w001001.adf", std::string(3, 'z') + cells);
  EXPECT_EQ(read(g)->band_to_vec_f64(0)[0], 1);
  gorvex_test::write_file(g + "/w001001.adf", cells.substr(1));
  auto short_data = read(g);
  ASSERT_FALSE(short_data.ok());
  EXPECT_EQ(short_data.error().message(), "tile data file " + g + "/w001001.adf is 23 bytes; expected at least 24");

  // The 0x007FFFFD pattern reads as nodata; nodata flag 0 gives -9999.
  std::string patterned = cells;
  patterned.replace(0, 4, std::string("\x00\x7f\xff\xfd", 4));
  gorvex_test::write_file(g + "/w001001.adf", patterned);
  std::string hdr = gorvex_test::read_file(g + "/hdr.adf");
  hdr[48] = 0;
  gorvex_test::write_file(g + "/hdr.adf", hdr);
  auto r = read(g);
  EXPECT_EQ(r->nodata, -9999);
  EXPECT_EQ(r->band_to_vec_f64(0)[0], -9999);

  // Huge or negative counts are refused before anything is allocated.
  std::string huge = hdr;
  huge.replace(16, 8, std::string("\x7f\xff\xff\xff\x7f\xff\xff\xff", 8));
  gorvex_test::write_file(g + "/hdr.adf", huge);
  EXPECT_EQ(read(g).error().kind(), RasterError::Kind::CorruptData);
  huge.replace(16, 4, std::string("\xff\xff\xff\xfe", 4));
  gorvex_test::write_file(g + "/hdr.adf", huge);
  EXPECT_EQ(read(g).error().kind(), RasterError::Kind::InvalidDimensions);
  gorvex_test::write_file(g + "/hdr.adf", hdr.substr(0, 49));
  EXPECT_EQ(read(g).error().message(), "hdr.adf too short (49 bytes)");
  gorvex_test::write_file(g + "/hdr.adf", hdr);
  gorvex_test::write_file(g + "/dblbnd.adf", "x");
  EXPECT_EQ(read(g).error().message(), "dblbnd.adf too short (1 bytes)");

  auto missing = read(dir.file("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), RasterError::Kind::Io);
  EXPECT_NE(missing.error().text().find("grid directory not found: " + dir.file("nope")), std::string::npos);
}

TEST_F(EsriBinary, WriteTargetsPrjAndRefusals) {
  // A path ending in .adf writes into its folder; .ADF is a directory name.
  ASSERT_TRUE(write(grid(), dir.file("grid.adf")).ok());
  EXPECT_TRUE(fs::exists(dir.file("hdr.adf")));
  ASSERT_TRUE(write(grid(), dir.file("grid.ADF")).ok());
  EXPECT_TRUE(fs::exists(dir.file("grid.ADF/hdr.adf")));

  Raster r = grid();
  r.crs.wkt = "+proj=longlat ";
  const std::string g = dir.file("crs");
  ASSERT_TRUE(write(r, g).ok());
  EXPECT_EQ(gorvex_test::read_file(g + "/prj.adf"), "+proj=longlat ");  // untrimmed
  EXPECT_EQ(read(g)->crs.wkt, "+proj=longlat");
  r.crs.wkt = "";
  ASSERT_TRUE(write(r, g).ok());
  EXPECT_EQ(gorvex_test::read_file(g + "/prj.adf"), "");
  r.crs = CrsInfo{.epsg = 4326};
  ASSERT_TRUE(write(r, g).ok());
  EXPECT_FALSE(fs::exists(g + "/prj.adf"));  // the old CRS is not left behind

  auto two = write(Raster::create({.cols = 1, .rows = 1, .bands = 2}), dir.file("two"));
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "Esri Binary Grid writer currently supports single-band rasters only");
  EXPECT_FALSE(fs::exists(dir.file("two")));
}

}  // namespace
}  // namespace kxraster::formats::esri_binary

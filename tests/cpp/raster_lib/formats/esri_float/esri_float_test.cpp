#include "raster_lib/formats/esri_float/esri_float.h"

#include <gtest/gtest.h>

#include <array>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/file_io.h"
#include "support/temp_dir.h"
#include "raster_lib/formats/numpy_raw_oracle.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"

namespace kxraster::formats::esri_float {
namespace {

std::string floats(const std::vector<float>& v, bool big = false) {
  std::string s(v.size() * 4, '\0');
  std::memcpy(s.data(), v.data(), s.size());
  if (big)
    for (size_t i = 0; i < s.size(); i += 4) std::swap(s[i], s[i + 3]), std::swap(s[i + 1], s[i + 2]);
  return s;
}

class EsriFloat : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"esri_float"};
};

TEST_F(EsriFloat, PathsOriginsCellSizesAndByteOrder) {
  dir.write("grid.hdr", "NCOLS 2\nNROWS 1\nXLLCENTER 100.5\nYLLCORNER 0\nCELLSIZE 30\nXDIM 10\nNODATA -1\n");
  dir.write("grid.flt", floats({1.5f, -1}) + "extra");
  for (std::string p : {"grid.flt", "grid.hdr", "grid", "grid.bil"}) {
    auto r = read(dir.file(p));
    ASSERT_TRUE(r.ok()) << p << r.error().text();
    EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{1.5, -1}));
    EXPECT_EQ(r->cell_size_x, 30);
    EXPECT_EQ(r->x_min, 85.5);
    EXPECT_EQ(r->nodata, -1);
    EXPECT_EQ(r->data_type, DataType::F32);
  }
  dir.write("up.HDR", "ncols 2\nnrows 10\nxdim 1\nydim 1\nxllcorner 7\nulxmap 0.5\nulymap 9.5\nbyteorder msbfirst\n");
  dir.write("up.flt", floats(std::vector<float>(20, 2.5f), true));
  auto up = read(dir.file("up.HDR"));
  ASSERT_TRUE(up.ok()) << up.error().text();
  EXPECT_EQ(up->x_min, 0);
  EXPECT_EQ(up->y_min, 0);
  EXPECT_EQ(up->band_to_vec_f64(0)[0], 2.5);
  dir.write("up.HDR", "ncols 2\nnrows 10\ncellsize 1\nulxmap 0.5\nulymap 9.5\nbyteorder MOTOROLA\n");
  EXPECT_EQ(read(dir.file("up.HDR"))->band_to_vec_f64(0)[0], 2.5);  // Motorola order is big-endian
}

TEST_F(EsriFloat, BadHeadersAndData) {
  struct Case {
    std::string hdr;
    RasterError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"nrows 1\n", RasterError::Kind::MissingField, "NCOLS"},
      {"ncols 1\nnrows 1\nxdim 1\n", RasterError::Kind::MissingField, "CELLSIZE or XDIM/YDIM"},
      {"ncols 1\nnrows 1\ncellsize 1\nxllcorner 0\n", RasterError::Kind::MissingField,
       "XLLCORNER/XLLCENTER + YLLCORNER/YLLCENTER or ULXMAP/ULYMAP"},
      {"ncols 0\nnrows 1\ncellsize 1\nxllcorner 0\nyllcorner 0\n", RasterError::Kind::InvalidDimensions, ""},
      {"ncols 10\nnrows 10\ncellsize 1\nxllcorner 0\nyllcorner 0\n", RasterError::Kind::CorruptData,
       "Esri Float Grid: expected 400 bytes, got 399"},
      {"ncols 1000000000\nnrows 1000000000\ncellsize 1\nxllcorner 0\nyllcorner 0\n", RasterError::Kind::CorruptData,
       "Esri Float Grid: expected 4000000000000000000 bytes, got 399"},
      {"ncols x\n", RasterError::Kind::ParseError, "ncols"},
  };
  dir.write("b.flt", std::string(399, '\0'));
  for (const Case& c : cases) {
    dir.write("b.hdr", c.hdr);
    auto r = read(dir.file("b.flt"));
    ASSERT_FALSE(r.ok()) << c.hdr;
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().text();
    if (!c.message.empty()) EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(EsriFloat, WriteAndReadBack) {
  Raster r = *Raster::from_data({.cols = 2, .rows = 2, .x_min = 0.1, .y_min = 5, .cell_size = 2, .nodata = -9999,
                                 .data_type = DataType::I16},
                                {1, 2, -9999, 4});
  r.crs.wkt = "GEOGCS[\"x\"]";
  r.metadata = {{"k", "v"}};
  ASSERT_TRUE(write(r, dir.file("w.flt")).ok());
  EXPECT_EQ(gorvex_test::read_file(dir.file("w.hdr")),
            "ncols         2\nnrows         2\nxllcorner     0.1\nyllcorner     5\ncellsize      2\n"
            "NODATA_value  -9999\nBYTEORDER     LSBFIRST\n");
  EXPECT_EQ(gorvex_test::read_file(dir.file("w.flt")), floats({1, 2, -9999, 4}));
  auto back = read(dir.file("w.flt"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->band_to_vec_f64(0), r.band_to_vec_f64(0));
  EXPECT_EQ(back->crs.wkt, "GEOGCS[\"x\"]");
  EXPECT_TRUE(back->metadata.empty());
  dir.write("w.prj", "GEODCRS[\"x\"]");  // not WKT for this format
  EXPECT_TRUE(read(dir.file("w.flt"))->crs.is_empty());

  auto two = write(Raster::create({.cols = 1, .rows = 1, .bands = 2}), dir.file("two.flt"));
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "Esri Float Grid writer supports single-band rasters only");
  EXPECT_FALSE(std::filesystem::exists(dir.file("two.hdr")));
}

// Corners and cell sizes of any value read back as written.
TEST_F(EsriFloat, HeaderNumbersReadBackExactly) {
  const double third = 1.0 / 3.0;
  const std::vector<std::array<double, 3>> cases = {
      {third, -third, 0.1}, {1e-9, 123456.789012345, third}, {-180.00000000001, 89.99999999999, 1e-11}};
  for (const auto& [x, y, cell] : cases) {
    Raster r = *Raster::from_data({.cols = 1, .rows = 1, .x_min = x, .y_min = y, .cell_size = cell, .nodata = -9999,
                                   .data_type = DataType::F32},
                                  {1});
    ASSERT_TRUE(write(r, dir.file("h.flt")).ok());
    auto back = read(dir.file("h.flt"));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->x_min, x) << gorvex_test::read_file(dir.file("h.hdr"));
    EXPECT_EQ(back->y_min, y) << gorvex_test::read_file(dir.file("h.hdr"));
    EXPECT_EQ(back->cell_size_x, cell) << gorvex_test::read_file(dir.file("h.hdr"));
  }
}

// numpy reads what we write: little-endian float32 from byte 0 of the .flt,
// north row first, each sample rounded to single precision.
TEST_F(EsriFloat, NumpyReadsWrittenSamples) {
  const std::vector<double> v = {0.1, -9999, 1e30, -2.5, 16777217, 3, 1e-40, -0.0, 42, 7.25, -1, 65535.5};
  Raster r = *Raster::from_data({.cols = 4, .rows = 3, .cell_size = 1, .nodata = -9999, .data_type = DataType::F64}, v);
  ASSERT_TRUE(write(r, dir.file("n.flt")).ok());
  auto got = gorvex_test::numpy_raw_samples({{"n", dir.file("n.flt"), "<f4", 0, 1, 3, 4, "bsq"}}, dir);
  if (!got) GORVEX_ORACLE_SKIP() << "python3 with numpy is needed to read the samples independently";
  std::vector<double> expected;
  for (double x : v) expected.push_back(double(float(x)));
  EXPECT_EQ(got->at("n"), expected);
}

// The nodata reads back as the very value written, by us and by GDAL: the
// float limits, tiny and many-digit values, integers and negative zero.
TEST_F(EsriFloat, NodataReadsBackExactly) {
  struct Case {
    double nodata;
    const char* text;
  };
  const Case cases[] = {
      {-3.4028234663852886e+38, "-340282346638528860000000000000000000000"},
      {3.4028234663852886e+38, "340282346638528860000000000000000000000"},
      {1e-10, "0.0000000001"},
      {123.456789012, "123.456789012"},
      {double(0.1f), "0.10000000149011612"},
      {-9999, "-9999"},
      {-0.0, "-0"},
      {1.401298464324817e-45, "0.000000000000000000000000000000000000000000001401298464324817"},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    Raster r = *Raster::from_data({.cols = 1, .rows = 1, .cell_size = 1, .nodata = c.nodata,
                                   .data_type = DataType::F32},
                                  {c.nodata});
    const std::string stem = "nd" + std::to_string(paths.size());
    paths.push_back(dir.file(stem + ".flt"));
    ASSERT_TRUE(write(r, paths.back()).ok());
    const std::string hdr = gorvex_test::read_file(dir.file(stem + ".hdr"));
    EXPECT_NE(hdr.find(std::string("NODATA_value  ") + c.text + "\n"), std::string::npos) << hdr;
    auto back = read(paths.back());
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(std::memcmp(&back->nodata, &c.nodata, sizeof(double)), 0) << c.text << " read as " << back->nodata;
  }
  // GDAL's reading of the same headers (17 significant digits name one double).
  if (!gorvex_test::python_can_import("rasterio")) GORVEX_ORACLE_SKIP() << "python3 with rasterio is not available";
  const auto run = gorvex_test::run_python_code(
      "import sys, rasterio\nfor p in sys.argv[1:]:\n    with rasterio.open(p) as d: print('%.17g' % d.nodata)", paths,
      {.timeout_s = 120, .output_cap = 1 << 16});
  ASSERT_TRUE(run.started && run.exit_code == 0) << run.out;
  std::istringstream lines(run.out);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << run.out;
    EXPECT_EQ(std::strtod(line.c_str(), nullptr), c.nodata) << c.text << ": GDAL reads " << line;
  }
}

}  // namespace
}  // namespace kxraster::formats::esri_float

#include "raster_lib/formats/esri_ascii/esri_ascii.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::esri_ascii {
namespace {

class EsriAscii : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"esri_ascii"};
  RasterResult<Raster> read_text(std::string_view text) { return read(dir.write("g.asc", text)); }
};

TEST_F(EsriAscii, HeaderFormsAndDataLayouts) {
  const std::string head = "NCOLS 3\nnRows 2\nXLLCENTER 0.5\nYLLCENTER 0.5\nCELLSIZE 1\n";
  for (std::string data : {"1 2 3 4 5 6\n", "1 2 3\n4 5 6\n", "1\n2\n3\n\n4\n5\n6\n", "1 2 3\n4 5 6 7 8\ntrailing text\n"}) {
    auto r = read_text(head + data);
    ASSERT_TRUE(r.ok()) << data << r.error().text();
    EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{1, 2, 3, 4, 5, 6})) << data;
    EXPECT_EQ(r->x_min, 0);
    EXPECT_EQ(r->y_min, 0);
    EXPECT_TRUE(std::isnan(r->nodata)) << "no NODATA_value line: no nodata is made up";
    EXPECT_EQ(r->data_type, DataType::I32) << "integer text reads as Int32, as the core's reader reads it";
  }
  // A first sample line that starts with "." or a NaN is data, not a header line.
  for (std::string first : {".5 2 3\n", "nan 2 3\n", "NaN 2 3\n"}) {
    auto r = read_text(head + first + "4 5 6\n");
    ASSERT_TRUE(r.ok()) << first << r.error().text();
    EXPECT_EQ(r->band_to_vec_f64(0).size(), 6u) << first;
    EXPECT_EQ(r->band_to_vec_f64(0)[5], 6) << first;
  }
  auto nd = read_text("ncols 1\nnrows 1\nxllcorner 1\nyllcenter 5\nyllcorner 2\ncellsize 2\nnodata -1\n-1\n");
  EXPECT_EQ(nd->nodata, -1);
  EXPECT_EQ(nd->y_min, 2);  // the last y key decides
}

TEST_F(EsriAscii, BadInputErrors) {
  struct Case {
    std::string text;
    RasterError::Kind kind;
    std::string message;
  };
  const std::string h = "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  const std::vector<Case> cases = {
      {"nrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1\n", RasterError::Kind::MissingField, "ncols"},
      {"ncols 1\nnrows 1\nxllcorner 0\ncellsize 1\n1\n", RasterError::Kind::MissingField, "yllcorner/yllcenter"},
      {"ncols 1\nnrows 1\nyllcorner 0\ncellsize 1\n1\n", RasterError::Kind::MissingField, "xllcorner/xllcenter"},
      {"ncols 2.5\n", RasterError::Kind::ParseError, "ncols"},
      {"ncols 0\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n", RasterError::Kind::InvalidDimensions, ""},
      {h + "1 x\n", RasterError::Kind::CorruptData, "invalid data token: 'x'"},
      {h + "1\n", RasterError::Kind::CorruptData, "expected 2 values, got 1"},
      {"ncols 4000000000\nnrows 4000000000\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n",
       RasterError::Kind::CorruptData, "expected 16000000000000000000 values, got 2"},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text << r.error().text();
    if (!c.message.empty()) EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(EsriAscii, WriteHeaderRoundTripAndRefusal) {
  Raster r = *Raster::from_data({.cols = 2, .rows = 1, .x_min = 500000, .y_min = 0.25, .cell_size = 30,
                                 .nodata = -9999, .data_type = DataType::F32},
                                {0.1234567, 2});
  r.crs.wkt = "PROJCS[\"x\"]";
  const std::string path = dir.file("w.asc");
  ASSERT_TRUE(write(r, path).ok());
  EXPECT_EQ(gorvex_test::read_file(path),
            "ncols         2\nnrows         1\nxllcorner     500000\nyllcorner     0.25\ncellsize      30\n"
            "NODATA_value  -9999.0\n0.1234567 2.0\n");
  EXPECT_EQ(gorvex_test::read_file(dir.file("w.prj")), "PROJCS[\"x\"]");
  auto back = read(path);
  EXPECT_EQ(back->crs.wkt, "PROJCS[\"x\"]");
  EXPECT_EQ(back->metadata, (Metadata{{"esri_ascii_prj_text", "PROJCS[\"x\"]"}}));
  const std::string before = gorvex_test::read_file(path);
  auto two = write(Raster::create({.cols = 1, .rows = 1, .bands = 2}), path);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "Esri ASCII Grid writer currently supports single-band rasters only");
  EXPECT_EQ(gorvex_test::read_file(path), before);
}

// What the writer stores reads back as the same type, samples, nodata and
// placement: shortest texts for floats, exact integers past 2^53.
TEST_F(EsriAscii, WrittenGridsReadBackExactly) {
  struct Case {
    DataType type;
    std::vector<double> values;  // stored through the type
    double nodata;
    double x_min, y_min, cell;
    DataType read_as;
  };
  const double third = 1.0 / 3.0;
  const std::vector<Case> cases = {
      {DataType::F32, {0.1, 1e-7, -3.4028234663852886e38, 16777216}, 1e-7, third, -third, 0.1, DataType::F32},
      {DataType::F64, {0.1 + 0.2, 1e-300, -2.5, 7}, 1e300, 1e-9, 123456.789012345, third, DataType::F64},
      {DataType::I16, {-32768, 32767, 0, 5}, -9999, 0, 0, 30, DataType::I32},
      {DataType::I64, {-1099511627776.0, 5, 6, 7}, -9223372036854775808.0, 0.5, 0.25, 2, DataType::I64},
  };
  for (const Case& c : cases) {
    Raster r = *Raster::from_data({.cols = 2, .rows = 2, .x_min = c.x_min, .y_min = c.y_min, .cell_size = c.cell,
                                   .nodata = c.nodata, .data_type = c.type},
                                  c.values);
    const std::string path = dir.file("e.asc");
    ASSERT_TRUE(write(r, path).ok());
    const std::string text = gorvex_test::read_file(path);
    auto back = read(path);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back->data_type, c.read_as) << text;
    EXPECT_EQ(back->band_to_vec_f64(0), r.band_to_vec_f64(0)) << text;
    // A float grid's nodata as its cells hold it.
    if (c.type == DataType::F32) EXPECT_EQ(float(back->nodata), float(r.nodata)) << text;
    else EXPECT_EQ(back->nodata, r.nodata) << text;
    EXPECT_EQ(back->x_min, c.x_min) << text;
    EXPECT_EQ(back->y_min, c.y_min) << text;
    EXPECT_EQ(back->cell_size_x, c.cell) << text;
  }
  // Integers past 2^53 (and a nodata there) keep every digit.
  std::vector<int64_t> big = {(int64_t{1} << 53) + 1, -(int64_t{1} << 62) - 3, 9223372036854775807, 0};
  RasterConfig config{.cols = 2, .rows = 2, .cell_size = 1, .nodata = 0, .data_type = DataType::I64};
  Raster r = *Raster::from_data_native(config, RasterData(big));
  const std::string path = dir.file("big.asc");
  ASSERT_TRUE(write(r, path).ok());
  const std::string text = gorvex_test::read_file(path);
  EXPECT_EQ(text.substr(text.find("NODATA")),
            "NODATA_value  0\n9007199254740993 -4611686018427387907\n9223372036854775807 0\n");
  auto back = read(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->data_type, DataType::I64);
  ASSERT_NE(back->data.get_if<int64_t>(), nullptr);
  EXPECT_EQ(*back->data.get_if<int64_t>(), big);
}

}  // namespace
}  // namespace kxraster::formats::esri_ascii

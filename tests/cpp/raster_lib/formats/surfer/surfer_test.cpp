#include "raster_lib/formats/surfer/surfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::surfer {
namespace {

std::string le32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string le64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
// A DSRB file; rows of `samples` are south first.
std::string dsrb(int32_t rows, int32_t cols, const std::vector<double>& samples, bool data_tag = true,
                 double blank = kBlank) {
  std::string s = "DSRB" + le32(4) + le32(2) + "GRID" + le32(72) + le32(rows) + le32(cols);
  for (double d : {10.0, 20.0, 2.0, 3.0, 0.0, 0.0, 0.0, blank}) s += le64(d);
  if (data_tag) s += "DATA" + le32(int32_t(samples.size() * 8));
  for (double d : samples) s += le64(d);
  return s;
}

class Surfer : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"surfer"};
  RasterResult<Raster> read_text(std::string_view text) { return read(dir.write("g.grd", text)); }
};

TEST_F(Surfer, TextGridSouthRowFirstAndBlanks) {
  auto r = read_text("DSAA\n\n2 2\n0 30\n\n100 106\nz line\n1 2\n1.70141e38 4 trailing junk\n");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{kBlank, 4, 1, 2}));  // first value line is the south row
  EXPECT_EQ(r->nodata, kBlank);  // the format's blank, so real files' blanks are nodata
  // The ranges are the first and last nodes: the cells reach half a spacing beyond.
  EXPECT_EQ(r->x_min, -15);
  EXPECT_EQ(r->cell_size_x, 30);
  EXPECT_EQ(r->y_min, 97);
  EXPECT_EQ(r->cell_size_y, 6);
  EXPECT_EQ(r->data_type, DataType::F64);
}

TEST_F(Surfer, BadInputErrors) {
  struct Case {
    std::string text;
    RasterError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"dsaa\n1 1\n0 1\n0 1\n0 0\n1\n", RasterError::Kind::UnknownFormat,
       "unsupported Surfer GRD signature (expected DSAA or DSRB)"},
      {"DSAA x\n", RasterError::Kind::CorruptData, "invalid DSAA header magic"},
      {"DSAA\n1 1 1\n", RasterError::Kind::CorruptData, "invalid DSAA dimension line"},
      {"DSAA\n1 1\n0\n", RasterError::Kind::CorruptData, "invalid DSAA X-range line"},
      {"DSAA\n1 1\n0 1\n0 1 2\n", RasterError::Kind::CorruptData, "invalid DSAA Y-range line"},
      {"DSAA\n1 1\n0 1\n", RasterError::Kind::CorruptData, "unexpected EOF while parsing Surfer grid"},
      {"DSAA\n3 2\n0 1\n0 1\n0 0\n1 2 3 4 5\n", RasterError::Kind::CorruptData, "expected 6 values in DSAA grid, got 5"},
      {"DSAA\n0 2\n0 1\n0 1\n0 0\n", RasterError::Kind::InvalidDimensions, ""},
      {"DSAA\n-1 2\n0 1\n0 1\n0 0\n", RasterError::Kind::ParseError, "cols"},
      {"DSAA\n2 2\n0 1\n0 1\n0 0\n1,5\n", RasterError::Kind::ParseError, "value"},
      {"DSAA\n1 3\n0 1\n0 1\n0 0\n1 2 3\n", RasterError::Kind::CorruptData,
       "a DSAA grid needs at least 2 nodes along each axis"},
      {"DSAA\n3 1\n0 1\n0 1\n0 0\n1 2 3\n", RasterError::Kind::CorruptData,
       "a DSAA grid needs at least 2 nodes along each axis"},
      // Huge claimed size in a tiny file: counted, never allocated.
      {"DSAA\n4000000000 4000000000\n0 1\n0 1\n0 0\n1 2\n", RasterError::Kind::CorruptData,
       "expected 16000000000000000000 values in DSAA grid, got 2"},
      {dsrb(1, 1, {1}).substr(0, 95), RasterError::Kind::CorruptData, "DSRB file too small for header"},
      {"DSRB" + le32(5) + dsrb(1, 1, {1}).substr(8), RasterError::Kind::CorruptData, "invalid DSRB header size"},
      {dsrb(1, 1, {1}).replace(12, 4, "GRIX"), RasterError::Kind::CorruptData, "missing GRID section in DSRB"},
      {dsrb(1, 1, {1}).replace(16, 4, le32(70)), RasterError::Kind::CorruptData, "unexpected DSRB GRID section size"},
      {dsrb(2, 2, {1, 2, 3}), RasterError::Kind::CorruptData, "unexpected EOF in DSRB f64"},
      {dsrb(0, 2, {}), RasterError::Kind::InvalidDimensions, ""},
      {dsrb(-5, 2, {1, 2}), RasterError::Kind::InvalidDimensions, ""},
      {dsrb(100000, 100000, {1, 2}), RasterError::Kind::CorruptData, "unexpected EOF in DSRB f64"},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text << " -> " << r.error().text();
    if (!c.message.empty()) EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST_F(Surfer, BinaryGridBlanksAndOptionalDataTag) {
  for (bool tag : {true, false}) {
    const std::string path = dir.write("b.grd", dsrb(2, 3, {1, 2, kBlank * 2, 4, 5, NAN}, tag));
    auto r = read(path);
    ASSERT_TRUE(r.ok()) << r.error().text();
    const std::vector<double> v = r->band_to_vec_f64(0);
    EXPECT_EQ(v[0], 4);
    EXPECT_TRUE(std::isnan(v[2]));
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(v[5], kBlank * 2);  // above the blank value: data, kept as stored
    EXPECT_EQ(r->nodata, kBlank);
    EXPECT_EQ(r->x_min, 9);  // the header holds the south-west node
    EXPECT_EQ(r->y_min, 18.5);
    EXPECT_EQ(r->cell_size_x, 2);
    EXPECT_EQ(r->cell_size_y, 3);
  }
}

TEST_F(Surfer, WriteBothFormsAndReadBack) {
  Raster src = *Raster::from_data({.cols = 3, .rows = 2, .x_min = 0, .y_min = 5, .cell_size = 10, .cell_size_y = 2,
                                   .nodata = -1, .data_type = DataType::F32},
                                  {1.5, -1, 3, 4, 5, 6});
  for (std::string_view form : {"", "DSRB", "surfer7 "}) {
    Raster r = src;
    if (!form.empty()) r.metadata = {{"Surfer_Format", std::string(form)}};
    const std::string path = dir.file("w.grd");
    ASSERT_TRUE(write(r, path).ok());
    const std::string bytes = gorvex_test::read_file(path);
    const bool binary = form == "DSRB";
    EXPECT_EQ(bytes.substr(0, 4), binary ? "DSRB" : "DSAA") << form;
    if (!binary) EXPECT_EQ(bytes, "DSAA\n3 2\n5 25\n6 8\n1.5 6\n4 5 6\n1.5 1.70141e38 3\n");
    if (binary) {
      double origin[2];
      std::memcpy(origin, bytes.data() + 28, 16);
      EXPECT_EQ(origin[0], 5);  // the south-west node
      EXPECT_EQ(origin[1], 6);
    }
    auto back = read(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->band_to_vec_f64(0), (std::vector<double>{1.5, kBlank, 3, 4, 5, 6}));
    EXPECT_EQ(back->nodata, kBlank);
    EXPECT_EQ(back->x_min, 0);
    EXPECT_EQ(back->y_min, 5);
    EXPECT_EQ(back->cell_size_x, 10);
    EXPECT_EQ(back->cell_size_y, 2);
  }
  // All nodata: the blank is both the lowest and the highest sample.
  Raster empty = Raster::create({.cols = 2, .rows = 2, .nodata = 7});
  ASSERT_TRUE(write(empty, dir.file("e.grd")).ok());
  std::istringstream lines(gorvex_test::read_file(dir.file("e.grd")));
  std::string line;
  for (int i = 0; i < 5; ++i) std::getline(lines, line);
  double lo = 0, hi = 0;
  std::istringstream(line) >> lo >> hi;
  EXPECT_EQ(lo, kBlank);
  EXPECT_EQ(hi, kBlank);

  const std::string before = gorvex_test::read_file(dir.file("e.grd"));
  auto two = write(Raster::create({.cols = 1, .rows = 1, .bands = 2}), dir.file("e.grd"));
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(), "Surfer GRD writer currently supports single-band rasters only");
  EXPECT_EQ(gorvex_test::read_file(dir.file("e.grd")), before);
  // Readers derive the spacing from the first and last nodes of an axis:
  // neither form places a single column or row; and a valid node may not
  // be the blank.
  Raster row = Raster::create({.cols = 3, .rows = 1, .cell_size = 4, .nodata = 7});
  for (const char* form : {"dsaa", "dsrb"}) {
    row.metadata = {{"surfer_format", form}};
    auto refused = write(row, dir.file("row.grd"));
    ASSERT_FALSE(refused.ok()) << form;
    EXPECT_EQ(refused.error().kind(), RasterError::Kind::InvalidDimensions) << form;
    Raster blank = *Raster::from_data({.cols = 2, .rows = 2, .cell_size = 1, .nodata = NAN}, {1, 2, 3, kBlank});
    blank.metadata = row.metadata;
    auto valid_blank = write(blank, dir.file("row.grd"));
    ASSERT_FALSE(valid_blank.ok()) << form;
    EXPECT_EQ(valid_blank.error().kind(), RasterError::Kind::CorruptData) << form;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("row.grd")));
}

TEST_F(Surfer, TextNumbersReadBackExactly) {
  // Grid-aligned origins at odd spacings and values beyond six decimals.
  Raster src = *Raster::from_data({.cols = 2, .rows = 2, .x_min = 0.1, .y_min = -33.3, .cell_size = 1.0 / 3,
                                   .cell_size_y = 0.07, .nodata = NAN},
                                  {0.1234567891, 1e-9, NAN, 1e300});
  ASSERT_TRUE(write(src, dir.file("x.grd")).ok());
  auto back = read(dir.file("x.grd"));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->band_to_vec_f64(0), (std::vector<double>{0.1234567891, 1e-9, kBlank, 1e300}));
  // The spacing comes back from the node span: within rounding of the span.
  EXPECT_NEAR(back->x_min, 0.1, 1e-15);
  EXPECT_NEAR(back->y_min, -33.3, 1e-13);
  EXPECT_NEAR(back->cell_size_x, 1.0 / 3, 1e-15);
  EXPECT_NEAR(back->cell_size_y, 0.07, 1e-15);
}

TEST_F(Surfer, PrjSideFile) {
  const std::string path = dir.write("p.grd", "DSAA\n2 2\n0 1\n0 1\n0 0\n1 2 3 4\n");
  dir.write("p.prj", " GEOGCS[\"x\"]\n");
  auto r = read(path);
  EXPECT_EQ(r->crs.wkt, "GEOGCS[\"x\"]");
  ASSERT_EQ(r->metadata.size(), 1u);
  EXPECT_EQ(r->metadata[0], (std::pair<std::string, std::string>{"surfer_prj_text", "GEOGCS[\"x\"]"}));
  dir.write("p.prj", "+proj=longlat");
  EXPECT_TRUE(read(path)->crs.is_empty());
}

}  // namespace
}  // namespace kxraster::formats::surfer

#include "raster_lib/formats/grass_ascii/grass_ascii.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "raster_lib/registry/raster_registry.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::grass_ascii {
namespace {

constexpr std::string_view kRegion = "north: 100\nsouth: 0\neast: 50\nwest: 0\nrows: 2\ncols: 2\n";

class GrassAscii : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"grass"};
  RasterResult<Raster> read_text(std::string_view text) { return read(dir.write("g.txt", text)); }
};

TEST_F(GrassAscii, HeaderGeometryNullMarkersAndTypes) {
  auto r = read_text("North : 100\n SOUTH:0\neast: 50\nwest: 0\nROWS: 10\ncols: 5\n\n" + std::string(50, '1') + "\n");
  ASSERT_FALSE(r.ok());  // 50 ones glued together are one token
  std::string body;
  for (int i = 0; i < 50; ++i) body += std::to_string(i) + (i % 5 == 4 ? "\n" : " ");
  r = read_text("North : 100\n SOUTH:0\neast: 50\nwest: 0\nROWS: 10\ncols: 5\n" + body);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->cell_size_x, 10);
  EXPECT_EQ(r->cell_size_y, 10);
  EXPECT_EQ(r->x_min, 0);
  EXPECT_EQ(r->y_min, 0);
  EXPECT_EQ(r->data_type, DataType::F64);
  EXPECT_EQ(r->data.get_f64(7), 7);  // row 1 (second from north), column 2
  r = read_text("north: 100\nsouth: 0\neast: 50\nwest: 0\ncellsize: 2\nrows: 10\ncols: 5\n" + body);
  EXPECT_EQ(r->cell_size_x, 2);
  EXPECT_EQ(r->cell_size_y, 2);

  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string extra;
    std::string data;
    DataType type;
    double nodata;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"null: *\n", "1 * * 4", DataType::F64, -9999, {1, -9999, -9999, 4}},
      {"null: -1\n", "1 -1 2 3", DataType::F64, -1, {1, -1, 2, 3}},
      {"null: *\nnull: -1\n", "1 2 3 4", DataType::F64, -1, {1, 2, 3, 4}},
      // Without a null line, "*" is still GRASS's null marker; a grid without
      // one declares no nodata (NaN).
      {"", "1 * 3 4", DataType::F64, -9999, {1, -9999, 3, 4}},
      {"type: int\n", "1.6 -2.9 3 4", DataType::I32, kNone, {1, -2, 3, 4}},
      {"type: DOUBLE\n", "0.1 2 3 4", DataType::F64, kNone, {0.1, 2, 3, 4}},
      {"type: float\n", "0.5 2 3 4", DataType::F32, kNone, {0.5, 2, 3, 4}},
      {"type: FCELL\n", "1.5 2 3 4", DataType::F32, kNone, {1.5, 2, 3, 4}},
      {"type: DCELL\n", "0.1 2 3 4", DataType::F64, kNone, {0.1, 2, 3, 4}},
      {"type: CELL\n", "1 2 3 4", DataType::I32, kNone, {1, 2, 3, 4}},
      {"", "1 2\n3 4 5 6", DataType::F64, kNone, {1, 2, 3, 4}},  // extras dropped
  };
  for (const Case& c : cases) {
    auto g = read_text(std::string(kRegion) + c.extra + c.data + "\n");
    ASSERT_TRUE(g.ok()) << c.extra << g.error().text();
    EXPECT_EQ(g->data_type, c.type) << c.extra;
    if (std::isnan(c.nodata)) EXPECT_TRUE(std::isnan(g->nodata)) << c.extra;
    else EXPECT_EQ(g->nodata, c.nodata) << c.extra;
    EXPECT_EQ(g->band_to_vec_f64(0), c.want) << c.extra;
  }
  // A null marker that is not a number does not become an error.
  EXPECT_TRUE(read_text(std::string(kRegion) + "null: nope\n1 2 3 nope\n").ok());
}

TEST_F(GrassAscii, BadInputErrors) {
  struct Case {
    std::string text;
    RasterError::Kind kind;
    std::string message;
  };
  const std::string region(kRegion);
  const std::vector<Case> cases = {
      {region + "1 2\n3 x:4\n", RasterError::Kind::CorruptData, "invalid data token in GRASS ASCII: 'x:4'"},
      {region + "1 2\nnorth: 5\n", RasterError::Kind::CorruptData, "invalid data token in GRASS ASCII: 'north:'"},
      {region + "1 2 3 4 zz\n", RasterError::Kind::CorruptData, "invalid data token in GRASS ASCII: 'zz'"},
      {region + "1 2 3\n", RasterError::Kind::CorruptData, "expected 4 values, got 3"},
      {"north: 1\nsouth: 0\neast: 1\nwest: 0\n1\n", RasterError::Kind::MissingField, "rows"},
      {"rows: 1\ncols: 1\nnorth: 1\neast: 1\nwest: 0\n1\n", RasterError::Kind::MissingField, "south"},
      {"rows: -1\n", RasterError::Kind::ParseError, "rows"},
      {"north: 1,5\n", RasterError::Kind::ParseError, "north"},
      {"north: 1\nsouth: 0\neast: 1\nwest: 0\nrows: 0\ncols: 3\n", RasterError::Kind::InvalidDimensions, ""},
      // A huge region in a tiny file fails on the value count, not on an allocation.
      {"north: 1\nsouth: 0\neast: 1\nwest: 0\nrows: 4000000000\ncols: 4000000000\n1 2\n",
       RasterError::Kind::CorruptData, "expected 16000000000000000000 values, got 2"},
  };
  for (const Case& c : cases) {
    auto r = read_text(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text << " -> " << r.error().text();
    if (!c.message.empty()) EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(read(dir.file("absent.txt")).error().kind(), RasterError::Kind::Io);
}

TEST_F(GrassAscii, WriteTextAndRoundTripsEveryType) {
  Raster ints = *Raster::from_data({.cols = 5, .rows = 10, .cell_size = 10, .nodata = -9999, .data_type = DataType::I32},
                                  std::vector<double>(50, 7));
  const std::string out = dir.file("out.txt");
  ASSERT_TRUE(write(ints, out).ok());
  const std::string text = gorvex_test::read_file(out);
  EXPECT_TRUE(text.starts_with("north: 100\nsouth: 0\neast: 50\nwest: 0\nrows: 10\ncols: 5\nnull: -9999\ntype: int\n"
                               "7 7 7 7 7\n"))
      << text;

  for (DataType t : {DataType::U8, DataType::I8, DataType::U16, DataType::I16, DataType::U32, DataType::I32,
                     DataType::F32, DataType::F64}) {
    std::vector<double> values = {0, 1, 100, 127, 0.5, -3, 65, 2.25};
    Raster src = *Raster::from_data({.cols = 4, .rows = 2, .x_min = -1.5, .y_min = 3, .cell_size = 0.5,
                                     .cell_size_y = 0.25, .nodata = 1, .data_type = t},
                                    values);
    ASSERT_TRUE(write(src, out).ok());
    auto back = read(out);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->data_type, t.is_float() ? t : DataType(DataType::I32)) << int(t);
    EXPECT_EQ(back->band_to_vec_f64(0), src.band_to_vec_f64(0)) << int(t);
    EXPECT_EQ(back->x_min, -1.5);
    EXPECT_EQ(back->y_min, 3);
    EXPECT_EQ(back->cell_size_x, 0.5);
    EXPECT_EQ(back->cell_size_y, 0.25);
    EXPECT_EQ(back->nodata, 1);
  }
  // The registry reaches the module: .txt with GRASS keys is detected as GRASS.
  EXPECT_EQ(*raster_format::detect(out), RasterFormat::GrassAscii);
  EXPECT_TRUE(raster_format::read(RasterFormat::GrassAscii, out).ok());
}

TEST_F(GrassAscii, PrjSideFileAndRefusedWrites) {
  const std::string out = dir.file("crs.txt");
  Raster r = Raster::create({.cols = 1, .rows = 1, .data_type = DataType::F32});
  r.crs.wkt = "PROJCS[\"x\"]";
  ASSERT_TRUE(write(r, out).ok());
  EXPECT_EQ(gorvex_test::read_file(dir.file("crs.prj")), "PROJCS[\"x\"]");
  auto back = read(out);
  EXPECT_EQ(back->crs.wkt, "PROJCS[\"x\"]");
  ASSERT_EQ(back->metadata.size(), 1u);
  EXPECT_EQ(back->metadata[0].first, "grass_ascii_prj_text");
  // Text that is no WKT is kept for the next write but gives no CRS.
  dir.write("crs.prj", "Projection UTM\n");
  back = read(out);
  EXPECT_FALSE(back->crs.wkt);
  ASSERT_TRUE(write(*back, dir.file("copy.txt")).ok());
  EXPECT_EQ(gorvex_test::read_file(dir.file("copy.prj")), "Projection UTM");

  // A write without CRS removes the side file of the grid it replaces.
  ASSERT_TRUE(write(Raster::create({.cols = 1, .rows = 1}), out).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("crs.prj")));

  // Two bands: refused before anything is created, the old grid intact.
  const std::string before = gorvex_test::read_file(out);
  auto two = write(Raster::create({.cols = 1, .rows = 1, .bands = 2}), out);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().kind(), RasterError::Kind::UnsupportedDataType);
  EXPECT_EQ(two.error().message(), "GRASS ASCII writer currently supports single-band rasters only");
  EXPECT_EQ(gorvex_test::read_file(out), before);
  EXPECT_FALSE(write(Raster::create({.cols = 1, .rows = 1, .bands = 2}), dir.file("new.txt")).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
}

}  // namespace
}  // namespace kxraster::formats::grass_ascii

#include "core/drivers/aaigrid/aaigrid.h"
#include "raster_lib/formats/esri_ascii/esri_ascii.h"

#include <cfloat>
#include <cmath>

#include "../grid_test_support.h"
#include "projection_lib/bridges/raster_crs.h"

namespace gorvex::drivers::aaigrid {
namespace {

using gorvex_test::failure;
using gorvex_test::grid;
using kxraster::DataType;

class Aaigrid : public gorvex_test::GridDir {};

TEST_F(Aaigrid, HeaderPlacementAndSampleType) {
  struct Case {
    std::string text;
    DataType type;
    std::optional<double> nodata;
    double west, north;
    std::vector<double> values;
  };
  const double lowest_f32 = -3.4028234663852886e38;
  const std::vector<Case> cases = {
      // Keywords in any case; blank lines inside the header.
      {"NCOLS 2\nNrows 2\n\nXLLCORNER 10\nyllcorner 20\nCellSize 5\n1 2\n3 4\n", DataType::I32, std::nullopt, 10, 30,
       {1, 2, 3, 4}},
      {"ncols 1\nnrows 10\nxllcenter 5.5\nyllcenter 5.5\ncellsize 1\n0 1 2 3 4 5 6 7 8 9", DataType::I32,
       std::nullopt, 5, 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // A corner key with a centre key is no placement.
      {"ncols 1\nnrows 1\nxllcorner 7\nyllcenter 9\ncellsize 1\n4\n", DataType::I32, std::nullopt, 0, 0, {4}},
      {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n-9999 3\n", DataType::I32,
       -9999, 0, 1, {-9999, 3}},
      {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n-9999 1.5\n", DataType::F32,
       -9999, 0, 1, {-9999, 1.5}},
      {"ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value 1e40\n2\n", DataType::F64, 1e40, 0, 1,
       {2}},
      {"ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999.0\n2\n", DataType::F32, -9999, 0,
       1, {2}},
      {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value null\nnull 2\n", DataType::F32,
       lowest_f32, 0, 1, {lowest_f32, 2}},
      // Surplus tokens are ignored; nan/inf words in an integer grid saturate.
      {"ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ndx 2\ndy 3\n+7 inf nan 99 100\n", DataType::I32, std::nullopt, 0,
       3, {7, 2147483647, 0}},
      // Integers beyond 32 bits (our own U32 and I64 files) make the grid I64,
      // beyond 64 bits F64.
      {"ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n4294967295 -1099511627776 1\n", DataType::I64,
       std::nullopt, 0, 1, {4294967295.0, -1099511627776.0, 1}},
      {"ncols 1\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n5 99999999999\n", DataType::I32, std::nullopt, 0,
       1, {5}},
      {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value 4294967295\n4294967295 7\n",
       DataType::I64, 4294967295.0, 0, 1, {4294967295.0, 7}},
      {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n18446744073709551615 7\n", DataType::F64,
       std::nullopt, 0, 1, {18446744073709551615.0, 7}},
      {"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value 4294967295\n1.5 7\n",
       DataType::F64, 4294967295.0, 0, 1, {1.5, 7}},
  };
  for (const Case& c : cases) {
    const std::string p = put("g.asc", c.text);
    auto r = read(p);
    ASSERT_TRUE(r.ok()) << c.text << failure(r);
    EXPECT_EQ(r->raster.data_type, c.type) << c.text;
    EXPECT_EQ(r->nodata_set, c.nodata.has_value()) << c.text;
    EXPECT_EQ(r->raster.nodata, c.nodata.value_or(-9999)) << c.text;
    EXPECT_EQ(r->raster.x_min, c.west) << c.text;
    EXPECT_EQ(r->raster.y_max(), c.north) << c.text;
    EXPECT_EQ(r->raster.data.to_f64_vec(), c.values) << c.text;
  }
}

TEST_F(Aaigrid, ReadFailures) {
  const std::string head = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nrows 2\ncellsize 1\n1 2 3 4\n", "InvalidData: {}: missing ncols"},
      {"ncols -2\nnrows 2\ncellsize 1\n1 2 3 4\n", "InvalidData: {}: missing ncols"},
      {"ncols 2\ncellsize 1\n1 2 3 4\n", "InvalidData: {}: missing nrows"},
      {"ncols 2\nnrows 2\ndx 1\n1 2 3 4\n", "InvalidData: {}: missing cellsize"},
      {head + "NODATA_value none\n1 2 3 4\n", "InvalidData: {}: invalid NODATA_value"},
      {head + "1 2 x3 4\n", "InvalidData: {}: invalid value 'x3'"},
      {head + "1.5 2 3\n", "InvalidData: {}: expected 4 values"},
      // Sizes the text cannot reach are refused before allocating.
      {"ncols 1000000000\nnrows 1000000000\ncellsize 1\n1 2 3 4\n", "InvalidData: {}: expected 1000000000000000000 values"},
      {"ncols 18446744073709551615\nnrows 2\ncellsize 1\n1\n",
       "InvalidData: {}: 18446744073709551615 × 2 cells cannot be held"},
  };
  for (const auto& [text, want] : cases) {
    const std::string p = put("bad.asc", text);
    std::string expected = want;
    expected.replace(expected.find("{}"), 2, p);
    EXPECT_EQ(failure(read(p)), expected) << text;
  }
  const std::string bad_utf8 = put("u.asc", head + "1 2 3 \xff\n");
  EXPECT_EQ(read(bad_utf8).error().kind(), Error::Kind::Io);
}

TEST_F(Aaigrid, WritesTheDocumentedText) {
  const std::string p = path("w.asc");
  ASSERT_TRUE(write(grid(2, 1, 1, DataType::F64, {3, 0.1}, 100, 200, 10, 20), std::nullopt, p).ok());
  EXPECT_EQ(gorvex_test::read_file(p),
            "ncols        2\nnrows        1\nxllcorner    100\nyllcorner    200\ndx           10\ndy           20\n"
            "3.0 0.1\n");
  ASSERT_TRUE(write(grid(2, 1, 1, DataType::I16, {3, -4}), -9999.0, p).ok());
  EXPECT_EQ(gorvex_test::read_file(p),
            "ncols        2\nnrows        1\nxllcorner    0\nyllcorner    0\ncellsize     1\nNODATA_value -9999\n3 -4\n");
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::F32, {NAN}), -9999.0, p).ok());
  EXPECT_NE(gorvex_test::read_file(p).find("NODATA_value -9999.0\nnan\n"), std::string::npos);
  // Integer nodata values stay integers, so the grid reads back exactly.
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::U32, {7}), 4294967295.0, p).ok());
  EXPECT_NE(gorvex_test::read_file(p).find("NODATA_value 4294967295\n7\n"), std::string::npos);

  EXPECT_EQ(failure(write(grid(1, 1, 2, DataType::U8, {1, 2}), std::nullopt, p)),
            "Unsupported: Esri ASCII grids hold one band, not 2");
  EXPECT_EQ(float_text(DataType::F32, 0.1), "0.1");
  EXPECT_EQ(float_text(DataType::F64, -9999), "-9999.0");
  EXPECT_EQ(float_text(DataType::F64, 1e20), "100000000000000000000.0");
  EXPECT_EQ(float_text(DataType::F64, INFINITY), "inf");
}

TEST_F(Aaigrid, RoundTripsEveryTypeExactly) {
  struct Case {
    DataType type;
    std::vector<double> values;
    DataType read_as;
  };
  const std::vector<Case> cases = {
      {DataType::U8, {0, 255, 7}, DataType::I32},
      {DataType::I32, {-2147483648.0, 2147483647.0, 0}, DataType::I32},
      {DataType::U32, {4294967295.0, 0, 1}, DataType::I64},
      {DataType::I64, {-1099511627776.0, 5, 6}, DataType::I64},
      {DataType::F32, {0.1f, -3.5, 1e-30f}, DataType::F32},
      // Fractions make a float grid, read as F32 by the header rule.
      {DataType::F64, {0.1 + 0.2, 2.5, -0.0}, DataType::F32},
  };
  for (const Case& c : cases) {
    const std::string p = path("rt.asc");
    ASSERT_TRUE(write(grid(3, 1, 1, c.type, c.values, 1.5, -2.25, 0.5), std::nullopt, p).ok());
    auto r = read(p);
    ASSERT_TRUE(r.ok()) << failure(r);
    const std::string text = gorvex_test::read_file(p);
    EXPECT_EQ(r->raster.data_type, c.read_as) << text;
    std::vector<double> want = c.values;
    if (c.read_as == DataType::F32)
      for (double& v : want) v = static_cast<float>(v);
    EXPECT_EQ(r->raster.data.to_f64_vec(), want) << text;
    EXPECT_EQ(r->raster.x_min, 1.5);
    EXPECT_EQ(r->raster.y_min, -2.25);
    EXPECT_FALSE(r->nodata_set);
  }
}

TEST_F(Aaigrid, LargeGridsParseAcrossChunksInOrder) {
  const size_t cols = 700, rows = 500;
  std::vector<double> values(cols * rows);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>((i * 7919) % 100003) - 50000;
  const std::string p = path("big.asc");
  ASSERT_TRUE(write(grid(cols, rows, 1, DataType::I32, values), std::nullopt, p).ok());
  auto r = read(p);
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.data.to_f64_vec(), values);
  // A bad token far into the text is reported as the first bad one.
  std::string text = gorvex_test::read_file(p);
  const size_t at = text.rfind(' ', text.size() - 1000);
  text.replace(at + 1, 1, "z");
  const size_t early = text.find(' ', text.size() / 2);
  text.replace(early + 1, 1, "y");
  put("big.asc", text);
  const std::string msg = failure(read(p));
  EXPECT_EQ(msg.find("InvalidData: " + p + ": invalid value 'y"), 0u) << msg;
}

TEST_F(Aaigrid, RewritingReplacesTheWholeDataset) {
  const std::string p = path("a.asc");
  kxraster::Raster with_crs = grid(1, 1, 1, DataType::U8, {1});
  with_crs.crs = kxraster::crs_info_from_epsg(32633);
  ASSERT_TRUE(write(with_crs, std::nullopt, p).ok());
  EXPECT_TRUE(exists("a.prj"));
  EXPECT_EQ(read(p)->raster.crs.epsg, 32633u);
  put("a.asc.aux.xml", "<PAMDataset><SRS>EPSG:4326</SRS></PAMDataset>");
  ASSERT_TRUE(write(grid(1, 1, 1, DataType::U8, {1}), std::nullopt, p).ok());
  EXPECT_FALSE(exists("a.prj"));
  EXPECT_FALSE(exists("a.asc.aux.xml"));
  EXPECT_TRUE(read(p)->raster.crs.is_empty());
  // A refused raster touches nothing.
  ASSERT_FALSE(write(grid(1, 1, 2, DataType::U8, {1, 2}), std::nullopt, path("n.asc")).ok());
  EXPECT_FALSE(exists("n.asc"));
}

}  // namespace
}  // namespace gorvex::drivers::aaigrid

namespace gorvex::drivers::aaigrid {
namespace {

// The raster library's reader of the same text gives the same sample type
// and values as this one, so a grid does not change type with the reader.
TEST_F(Aaigrid, TheLibraryReaderAgreesOnTypeAndValues) {
  const std::string head = "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  const std::vector<std::pair<std::string, DataType>> cases = {
      {head + "1 2 3\n", DataType::I32},
      {head + "1 2.5 3\n", DataType::F32},
      {head + "1 2e3 3\n", DataType::F32},
      {head + "1 5000000000 3\n", DataType::I64},
      {head + "1 9007199254740993 3\n", DataType::I64},
      {head + "1 18446744073709551615 3\n", DataType::F64},
      {head + "NODATA_value -9999\n1 -9999 3\n", DataType::I32},
      {head + "NODATA_value -9999.5\n1 2 3\n", DataType::F32},
      {head + "NODATA_value 1e300\n1 2 3\n", DataType::F64},
      {head + "NODATA_value 9000000000\n1 2 3\n", DataType::I64},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first);
    const std::string p = put("g" + std::to_string(i) + ".asc", cases[i].first);
    auto core = read(p);
    ASSERT_TRUE(core.ok()) << failure(core);
    auto lib = kxraster::formats::esri_ascii::read(p);
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(core->raster.data_type, cases[i].second);
    EXPECT_EQ(lib->data_type, cases[i].second);
    EXPECT_EQ(lib->data.to_f64_vec(), core->raster.data.to_f64_vec());
    // Past 2^53 the doubles agree on a neighbour: the integers themselves must.
    if (const auto* whole = core->raster.data.get_if<int64_t>()) {
      ASSERT_NE(lib->data.get_if<int64_t>(), nullptr);
      EXPECT_EQ(*lib->data.get_if<int64_t>(), *whole);
      if (cases[i].first.find("9007199254740993") != std::string::npos) EXPECT_EQ((*whole)[1], 9007199254740993);
    }
  }
}

}  // namespace
}  // namespace gorvex::drivers::aaigrid

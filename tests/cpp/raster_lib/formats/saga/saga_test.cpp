#include "raster_lib/formats/saga/saga.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/file_io.h"
#include "support/temp_dir.h"
#include "raster_lib/formats/numpy_raw_oracle.h"
#include "support/oracle_skip.h"

namespace kxraster::formats::saga {
namespace {

class Saga : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"saga"};
  std::string header(std::string extra) {
    return "cellcount_x = 2\r\nCELLCOUNT_Y = 2\nCELLSIZE = 10\nPOSITION_XMIN = 105\nPOSITION_YMIN = 205\n" + extra;
  }
};

TEST_F(Saga, ReadsRowsSouthFirstTypesAndPaths) {
  dir.write("g.sgrd", header("DATAFORMAT = short\nBYTEORDER_BIG = TRUE\nDATAFILE_OFFSET = 2\n"));
  dir.write("g.sdat", std::string("\xAA\xAA\x00\x01\x00\x02\xFF\xFF\x00\x04x", 11));
  for (std::string p : {"g.sdat", "g.sgrd"}) {
    auto r = read(dir.file(p));
    ASSERT_TRUE(r.ok()) << p << r.error().text();
    EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{-1, 4, 1, 2}));  // first stored row is the south row
    EXPECT_EQ(r->data_type, DataType::I16);
    EXPECT_EQ(r->x_min, 100);
    EXPECT_EQ(r->y_min, 200);
    EXPECT_EQ(r->nodata, -99999);
    EXPECT_EQ(r->metadata, (Metadata{{"name", ""}, {"saga_byteorder_big", "true"}}));
  }
  for (std::string order : {"TRUE", "yes"}) {
    dir.write("t.sgrd", header("TOPTOBOTTOM = " + order + "\nDATAFILE_OFFSET = abc\n"));
    const float f[] = {1, 2, 3, 4};
    dir.write("t.sdat", std::string(reinterpret_cast<const char*>(f), 16));
    auto r = read(dir.file("t.sgrd"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->band_to_vec_f64(0)[0], order == "TRUE" ? 1 : 3) << order;
  }
}

TEST_F(Saga, HeaderAndDataErrors) {
  struct Case {
    std::string hdr;
    std::string field;  // ParseError field or MissingField name
  };
  const std::vector<Case> cases = {
      {"CELLCOUNT_Y = 1\n", "CELLCOUNT_X"},
      {header("DATAFORMAT = SHORT INT\n"), "DATAFORMAT"},
      {header("CELLSIZE = abc\n"), "cellsize"},
  };
  for (const Case& c : cases) {
    dir.write("e.sgrd", c.hdr);
    auto r = read(dir.file("e.sgrd"));
    ASSERT_FALSE(r.ok()) << c.hdr;
    EXPECT_EQ(r.error().message(), c.field);
  }
  dir.write("e.sgrd", header("CELLSIZE = abc\n"));
  EXPECT_EQ(read(dir.file("e.sgrd")).error().expected(), "float");
  dir.write("e.sgrd", header("DATAFORMAT = x\n"));
  EXPECT_EQ(read(dir.file("e.sgrd")).error().expected(), "BYTE|SHORT|DWORD|INT|FLOAT|DOUBLE");
  dir.write("e.sgrd", header(""));
  dir.write("e.sdat", std::string(15, '\0'));
  EXPECT_EQ(read(dir.file("e.sgrd")).error().kind(), RasterError::Kind::Io);  // one byte short
  dir.write("e.sgrd", "CELLCOUNT_X = 4000000000\nCELLCOUNT_Y = 4000000000\nCELLSIZE = 1\nPOSITION_XMIN = 0\n"
                      "POSITION_YMIN = 0\n");
  EXPECT_EQ(read(dir.file("e.sgrd")).error().kind(), RasterError::Kind::Io);  // refused by length, not allocated
}

TEST_F(Saga, WriteEveryTypeAndReadBack) {
  for (DataType t : {DataType::U8, DataType::U16, DataType::I16, DataType::U32, DataType::I32, DataType::F32,
                     DataType::F64}) {
    for (std::string order : {"", " Yes "}) {
      Raster r = *Raster::from_data({.cols = 3, .rows = 2, .x_min = 100, .y_min = 200, .cell_size = 10, .nodata = 0,
                                     .data_type = t},
                                    {1, 2, 3, 4, 5, 250});
      if (!order.empty()) r.metadata = {{"saga_byteorder_big", order}};
      const std::string path = dir.file("w.sgrd");
      ASSERT_TRUE(write(r, path).ok());
      auto back = read(dir.file("w.sdat"));
      ASSERT_TRUE(back.ok()) << back.error().text();
      EXPECT_EQ(back->data_type, t);
      EXPECT_EQ(back->band_to_vec_f64(0), r.band_to_vec_f64(0));
      EXPECT_EQ(back->x_min, 100);
      EXPECT_EQ(back->y_min, 200);
      EXPECT_EQ(back->metadata[1].second, order.empty() ? "false" : "true");
      EXPECT_EQ(back->metadata[0].second, "unnamed");
    }
  }
  const std::string text = gorvex_test::read_file(dir.file("w.sgrd"));
  EXPECT_TRUE(text.starts_with("NAME\t\t\t= unnamed\nDESCRIPTION\t\t=\nUNIT\t\t\t=\nDATAFORMAT\t\t= DOUBLE\n")) << text;
  EXPECT_NE(text.find("POSITION_XMIN\t\t= 105\n"), std::string::npos);
  EXPECT_NE(text.find("DATAFILE_NAME\t\t= w.sdat\n"), std::string::npos);

  for (DataType t : {DataType::I8, DataType::U64, DataType::I64}) {
    auto w = write(Raster::create({.cols = 1, .rows = 1, .data_type = t}), dir.file("bad.sgrd"));
    ASSERT_FALSE(w.ok());
    EXPECT_TRUE(w.error().message().starts_with("SAGA writer does not support "));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.sgrd")));
  }
}

// numpy reads what we write: samples from byte 0 of the .sdat in the chosen
// byte order, the southernmost row first.
TEST_F(Saga, NumpyReadsWrittenSamplesInBothByteOrders) {
  const std::vector<std::pair<DataType, std::string>> types = {
      {DataType::U8, "u1"},  {DataType::U16, "u2"}, {DataType::I16, "i2"}, {DataType::U32, "u4"},
      {DataType::I32, "i4"}, {DataType::F32, "f4"}, {DataType::F64, "f8"}};
  std::vector<gorvex_test::RawFile> files;
  std::map<std::string, Raster> written;
  for (const auto& [type, dtype] : types) {
    for (bool big : {false, true}) {
      std::vector<double> v(12);
      for (size_t i = 0; i < v.size(); ++i) {
        double x = double(i * 5 % 12) + 1;
        if (type.is_signed() && i % 2 == 0) x = -x;
        if (type.size_bytes() >= 2) x *= 257.5;
        v[i] = x;
      }
      Raster r = *Raster::from_data({.cols = 4, .rows = 3, .cell_size = 1, .data_type = type}, v);
      if (big) r.metadata = {{"saga_byteorder_big", "true"}};
      const std::string name = std::string(type.name()) + (big ? "_be" : "_le");
      ASSERT_TRUE(write(r, dir.file(name + ".sgrd")).ok()) << name;
      files.push_back({name, dir.file(name + ".sdat"), (big ? ">" : "<") + dtype, 0, 1, 3, 4, "bsq_south"});
      written.emplace(name, std::move(r));
    }
  }
  auto got = gorvex_test::numpy_raw_samples(files, dir);
  if (!got) GORVEX_ORACLE_SKIP() << "python3 with numpy is needed to read the samples independently";
  for (const auto& [name, r] : written) EXPECT_EQ(got->at(name), r.band_to_vec_f64(0)) << name;
}

}  // namespace
}  // namespace kxraster::formats::saga

#include "raster_lib/formats/envi/envi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <filesystem>

#include "support/file_io.h"
#include "support/temp_dir.h"
#include "raster_lib/formats/numpy_raw_oracle.h"
#include "support/oracle_skip.h"

namespace kxraster::formats::envi {
namespace {

class Envi : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"envi"};
};

TEST_F(Envi, HeaderParsingMapInfoAndInterleave) {
  // BIL, 2 bands x 2 rows x 3 columns: row 0 of band 0, row 0 of band 1, row 1 of band 0, row 1 of band 1.
  dir.write("b.hdr", "envi  \ndescription = {one\ntwo\nthree}\nsamples = 3\nlines = 2\nbands = 2\ndata type = 1\n"
                     "interleave = BIL\nheader offset = abc\ndata ignore value = none\n"
                     "map info = {UTM, 1, 1, 500000, 4000000, 30, 30, 13, North, WGS-84, units=Meters}\n");
  dir.write("b.img", std::string("\x01\x02\x03\x0b\x0c\x0d\x04\x05\x06\x0e\x0f\x10", 12));
  auto r = read(dir.file("b.img"));
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r->band_to_vec_f64(1), (std::vector<double>{11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(std::isnan(r->nodata));  // "none" declares no value
  EXPECT_EQ(r->crs.epsg, 32613u);
  EXPECT_EQ(r->x_min, 500000);
  EXPECT_EQ(r->y_max(), 4000000);
  EXPECT_EQ(r->cell_size_x, 30);
  EXPECT_EQ(r->metadata, (Metadata{{"description", "one two three"}, {"envi_interleave", "bil"},
                                   {"envi_map_projection", "UTM"}, {"envi_map_datum", "13"},
                                   {"envi_map_units", "units=Meters"}}));

  dir.write("g.hdr", "ENVI\nsamples = 1\nlines = 1\ndata type = 12\nbyte order = 1\n"
                     "map info = {Geographic Lat/Lon, 2, 2, 10, 50, 0.5, 0.5}\n");
  dir.write("g.dat", std::string("\x01\x02", 2));
  auto g = read(dir.file("g.hdr"));
  ASSERT_TRUE(g.ok()) << g.error().text();
  EXPECT_EQ(g->data_type, DataType::U16);
  EXPECT_EQ(g->band_to_vec_f64(0)[0], 258);  // big-endian
  EXPECT_EQ(g->x_min, 9.5);
  EXPECT_EQ(g->y_max(), 50.5);
  dir.write("g.hdr", "ENVI\nsamples = 1\nlines = 1\ndata type = 6\nmap info = {a, 1, 1, 5, 5, 2}\n");
  dir.write("g.dat", std::string(4, '\0'));
  // Complex samples are refused, not read as float32 words.
  auto six = read(dir.file("g.hdr"));
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error().kind(), RasterError::Kind::NotImplemented);
  dir.write("g.hdr", "ENVI\nsamples = 1\nlines = 1\ndata type = 4\nmap info = {a, 1, 1, 5, 5, 2}\n");
  auto four = read(dir.file("g.hdr"));
  ASSERT_TRUE(four.ok());
  EXPECT_EQ(four->data_type, DataType::F32);
  EXPECT_EQ(four->x_min, 0);
  EXPECT_EQ(four->cell_size_x, 1);
}

TEST_F(Envi, BadHeadersAndDataFiles) {
  struct Case {
    std::string hdr;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"\nENVI\n", "not an ENVI header: first line is ''"},
      {"ENVI\nlines = 1\n", "samples"},
      {"ENVI\nsamples = 1\n", "lines"},
      {"ENVI\nsamples = -1\n", "samples"},
      {"ENVI\nsamples = 1\nlines = 1\ndata file = ../secret.img\n",
       "ENVI data file '../secret.img' is not a file name beside the header"},
      {"ENVI\nsamples = 1\nlines = 1\ndata file = /etc/passwd\n",
       "ENVI data file '/etc/passwd' is not a file name beside the header"},
  };
  for (const Case& c : cases) {
    dir.write("e.hdr", c.hdr);
    auto r = read(dir.file("e.hdr"));
    ASSERT_FALSE(r.ok()) << c.hdr;
    EXPECT_EQ(r.error().message(), c.message) << r.error().text();
  }
  dir.write("e.hdr", "ENVI\nsamples = 100000\nlines = 100000\nbands = 1000\n");
  dir.write("e.img", std::string(16, '\0'));
  EXPECT_EQ(read(dir.file("e.hdr")).error().kind(), RasterError::Kind::Io);  // refused by length, not allocated
}

TEST_F(Envi, WriteEveryTypeAndReadBack) {
  for (DataType t : {DataType::U8, DataType::I8, DataType::I16, DataType::U16, DataType::I32, DataType::U32,
                     DataType::F32, DataType::F64, DataType::I64, DataType::U64}) {
    std::vector<double> v = {1, 0, 100, 120, 7, 9};
    if (t.is_signed()) v[1] = -1;  // int8 -1 must come back as -1
    Raster r = *Raster::from_data({.cols = 3, .rows = 1, .bands = 2, .x_min = 5, .y_min = 6, .cell_size = 2,
                                   .nodata = -7, .data_type = t},
                                  v);
    r.metadata = {{"envi_interleave", "BIP"}};
    ASSERT_TRUE(write(r, dir.file("out.bsq")).ok());
    auto back = read(dir.file("out.hdr"));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->band_to_vec_f64(0), r.band_to_vec_f64(0)) << int(t);
    EXPECT_EQ(back->band_to_vec_f64(1), r.band_to_vec_f64(1)) << int(t);
    EXPECT_EQ(back->data_type, t == DataType::I8 ? DataType(DataType::I16) : t);
    EXPECT_EQ(back->metadata[1].second, "bip");
    EXPECT_EQ(back->x_min, 5);
    EXPECT_EQ(back->y_min, 6);
  }
  const std::string text = gorvex_test::read_file(dir.file("out.hdr"));
  EXPECT_NE(text.find("map info = {Geographic Lat/Lon, 1, 1, 5, 8, 2, 2}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("coordinate system string"), std::string::npos);
  EXPECT_NE(text.find("data file = out.img\n"), std::string::npos);
  // An existing out.dat takes the samples.
  dir.write("x.dat", "");
  Raster u8 = *Raster::from_data({.cols = 1, .rows = 1, .data_type = DataType::U8}, {9});
  u8.crs.wkt = "PROJCS[\"p\"]";
  ASSERT_TRUE(write(u8, dir.file("x.hdr")).ok());
  EXPECT_EQ(gorvex_test::read_file(dir.file("x.dat")), "\x09");
  EXPECT_EQ(read(dir.file("x.hdr"))->crs.wkt, "PROJCS[\"p\"]");
}

TEST_F(Envi, KeepsWhatTheHeaderSaysAndInventsNothing) {
  // No "data ignore value": no nodata at all, whatever the samples hold.
  dir.write("n.hdr", "ENVI\nsamples = 2\nlines = 1\ndata type = 2\n");
  dir.write("n.img", std::string("\xf1\xd8\x01\x00", 4));  // -9999, 1
  auto none = read(dir.file("n.hdr"));
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_TRUE(std::isnan(none->nodata));
  EXPECT_EQ(none->band_to_vec_f64(0), (std::vector<double>{-9999, 1}));

  // 64-bit integers beyond 2^53 survive the reader and the writer, in both byte orders.
  const int64_t odd = (int64_t{1} << 53) + 1;
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  for (const bool big : {false, true}) {
    std::string bytes;
    for (const uint64_t v : {uint64_t(odd), uint64_t(-odd)}) {
      for (int i = 0; i < 8; ++i) bytes.push_back(char(v >> (big ? 56 - 8 * i : 8 * i)));
    }
    dir.write("i.hdr", std::string("ENVI\nsamples = 2\nlines = 1\ndata type = 14\nbyte order = ") +
                           (big ? "1" : "0") + "\n");
    dir.write("i.img", bytes);
    auto i64 = read(dir.file("i.hdr"));
    ASSERT_TRUE(i64.ok()) << i64.error().text();
    EXPECT_EQ(*i64->data.get_if<int64_t>(), (std::vector<int64_t>{odd, -odd})) << big;
  }
  Raster u64 = *Raster::from_data_native({.cols = 2, .rows = 1, .nodata = std::nan(""), .data_type = DataType::U64},
                                         RasterData(std::vector<uint64_t>{top, top - 2}));
  Raster i64 = *Raster::from_data_native({.cols = 2, .rows = 1, .nodata = std::nan(""), .data_type = DataType::I64},
                                         RasterData(std::vector<int64_t>{odd, -odd}));
  for (const Raster& r : {u64, i64}) {
    ASSERT_TRUE(write(r, dir.file("w.hdr")).ok());
    auto back = read(dir.file("w.hdr"));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->data, r.data);
    // No nodata was given (NaN on integers): none is written.
    EXPECT_EQ(gorvex_test::read_file(dir.file("w.hdr")).find("data ignore value"), std::string::npos);
  }

  // Nodata in the shortest text that reads back; a CRS known only by its
  // code is named in the map info and read back as that code.
  struct Case {
    double nodata;
    std::optional<uint32_t> epsg;
    std::string ignore_line;
    std::string map_info_tail;
  };
  const std::vector<Case> cases = {
      {1e-7, 32631, "data ignore value = 0.0000001\n", ", 31, North, WGS-84}\n"},
      {-9999, 32733, "data ignore value = -9999\n", ", 33, South, WGS-84}\n"},
      {0.1, 26915, "data ignore value = 0.1\n", ", 15, North, North America 1983}\n"},
      {-3.4028234663852886e38, 4326, "data ignore value = -340282346638528860000000000000000000000\n", ", 2, 2, WGS-84}\n"},
      {1.5, std::nullopt, "data ignore value = 1.5\n", ", 2, 2}\n"},
  };
  for (const Case& c : cases) {
    Raster r = *Raster::from_data({.cols = 2, .rows = 1, .cell_size = 2, .nodata = c.nodata, .data_type = DataType::F64},
                                  {c.nodata, 3});
    r.crs.epsg = c.epsg;
    ASSERT_TRUE(write(r, dir.file("c.hdr")).ok());
    const std::string text = gorvex_test::read_file(dir.file("c.hdr"));
    EXPECT_NE(text.find(c.ignore_line), std::string::npos) << text;
    EXPECT_NE(text.find(c.map_info_tail), std::string::npos) << text;
    auto back = read(dir.file("c.hdr"));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->nodata, c.nodata);
    EXPECT_EQ(back->crs.epsg, c.epsg) << text;
  }
}

// numpy reads what we write: little-endian samples from byte 0 of the data
// file, in the header's interleave, int8 widened to int16.
TEST_F(Envi, NumpyReadsWrittenSamplesInEveryTypeAndInterleave) {
  const std::vector<std::pair<DataType, std::string>> types = {
      {DataType::U8, "<u1"},  {DataType::I8, "<i2"},  {DataType::U16, "<u2"}, {DataType::I16, "<i2"},
      {DataType::U32, "<u4"}, {DataType::I32, "<i4"}, {DataType::U64, "<u8"}, {DataType::I64, "<i8"},
      {DataType::F32, "<f4"}, {DataType::F64, "<f8"}};
  std::vector<gorvex_test::RawFile> files;
  std::map<std::string, Raster> written;
  for (const auto& [type, dtype] : types) {
    for (std::string il : {"bsq", "bil", "bip"}) {
      // 2 bands x 3 rows x 4 columns, every sample distinct, negatives for
      // signed types and values past 16 bits where the type holds them.
      std::vector<double> v(24);
      for (size_t i = 0; i < v.size(); ++i) {
        double x = double(i * 7 % 24) + 1;
        if (type.is_signed() && i % 3 == 0) x = -x;
        if (type.size_bytes() >= 4) x *= 100003.25;
        v[i] = x;
      }
      Raster r = *Raster::from_data({.cols = 4, .rows = 3, .bands = 2, .data_type = type}, v);
      r.metadata = {{"envi_interleave", il}};
      const std::string name = std::string(type.name()) + "_" + il;
      ASSERT_TRUE(write(r, dir.file(name + ".hdr")).ok()) << name;
      files.push_back({name, dir.file(name + ".img"), dtype, 0, 2, 3, 4, il});
      written.emplace(name, std::move(r));
    }
  }
  auto got = gorvex_test::numpy_raw_samples(files, dir);
  if (!got) GORVEX_ORACLE_SKIP() << "python3 with numpy is needed to read the samples independently";
  for (const auto& [name, r] : written) {
    std::vector<double> expected = r.band_to_vec_f64(0), band1 = r.band_to_vec_f64(1);
    expected.insert(expected.end(), band1.begin(), band1.end());
    EXPECT_EQ(got->at(name), expected) << name;
  }
}

}  // namespace
}  // namespace kxraster::formats::envi

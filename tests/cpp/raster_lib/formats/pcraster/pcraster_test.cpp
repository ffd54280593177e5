#include "raster_lib/formats/pcraster/pcraster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::pcraster {
namespace {

// A CSF map built field by field; `big` writes every field big-endian.
std::string csf(uint16_t scale, uint16_t repr, uint32_t rows, uint32_t cols, const std::string& cells, bool big = false,
                double cell_y = 2.0) {
  std::string h(256, '\0');
  auto put = [&](size_t at, const void* p, size_t n) {
    std::memcpy(h.data() + at, p, n);
    if (big) std::reverse(h.begin() + long(at), h.begin() + long(at + n));
  };
  std::memcpy(h.data(), "RUU CROSS SYSTEM MAP FORMATjunk!", 32);  // bytes 27..31 are free
  const uint16_t version = 2, map_type = 1, projection = 7;
  const uint32_t order = 1;
  const double x = 10, y = 20, cell = 2, angle = 0.3;
  put(32, &version, 2);
  put(38, &projection, 2);
  put(44, &map_type, 2);
  put(46, &order, 4);
  put(64, &scale, 2);
  put(66, &repr, 2);
  put(84, &x, 8);
  put(92, &y, 8);
  put(100, &rows, 4);
  put(104, &cols, 4);
  put(108, &cell, 8);
  put(116, &cell_y, 8);
  put(124, &angle, 8);
  return h + cells;
}

class PcRaster : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir{"pcraster"};
};

TEST_F(PcRaster, ReadsBothByteOrdersAndMissingValues) {
  const int32_t cells_le[] = {1, INT32_MIN, -7, 5};
  std::string le(reinterpret_cast<const char*>(cells_le), 16), be;
  for (int i = 0; i < 4; ++i) {
    std::string c = le.substr(size_t(i) * 4, 4);
    std::reverse(c.begin(), c.end());
    be += c;
  }
  for (bool big : {false, true}) {
    auto r = read(dir.write("i.map", csf(0x01, 0x26, 2, 2, big ? be : le, big, /*cell_y=*/9)));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{1, -2147483648.0, -7, 5}));
    EXPECT_EQ(r->nodata, -2147483648.0);
    EXPECT_EQ(r->data_type, DataType::I32);
    EXPECT_EQ(r->x_min, 10);
    EXPECT_EQ(r->y_min, 16);
    EXPECT_EQ(r->cell_size_y, 2);  // square cells of the x size
    EXPECT_EQ(r->metadata, (Metadata{{"pcraster_valuescale", "nominal"}, {"pcraster_cellrepr", "int4"}}));
  }
  auto u = read(dir.write("u.map", csf(0xE0, 0x00, 1, 2, std::string("\x03\xff", 2))));
  EXPECT_EQ(u->band_to_vec_f64(0), (std::vector<double>{3, 255}));
  EXPECT_EQ(u->metadata.size(), 1u);  // an unnamed value scale gives no name
  const uint32_t nan_bits[] = {0x7FC00001u, 0xFFFFFFFFu};
  auto f = read(dir.write("f.map", csf(0xEB, 0x5A, 1, 2, std::string(reinterpret_cast<const char*>(nan_bits), 8))));
  EXPECT_TRUE(std::isnan(f->band_to_vec_f64(0)[0]));
  EXPECT_TRUE(std::isnan(f->nodata));
}

TEST_F(PcRaster, BadFilesErrors) {
  std::string good = csf(0x01, 0x00, 1, 1, "\x01");
  struct Case {
    std::string bytes;
    RasterError::Kind kind;
    std::string message;
  };
  auto patch = [&](size_t at, std::string with) { return std::string(good).replace(at, with.size(), with); };
  const std::vector<Case> cases = {
      {good.substr(0, 255), RasterError::Kind::CorruptData, "PCRaster file too small for CSF headers"},
      {good.substr(0, 256), RasterError::Kind::CorruptData, "PCRaster file truncated: need at least 257 bytes, got 256"},
      {patch(0, "X"), RasterError::Kind::CorruptData, "invalid PCRaster CSF signature"},
      {patch(46, std::string("\x02\0\0\0", 4)), RasterError::Kind::CorruptData,
       "unsupported PCRaster byte order marker: 0x00000002"},
      {patch(32, std::string("\x03\0", 2)), RasterError::Kind::CorruptData, "unsupported PCRaster version: 3"},
      {patch(44, std::string("\x02\0", 2)), RasterError::Kind::CorruptData, "unsupported PCRaster map type: 2"},
      {patch(66, std::string("\x11\0", 2)), RasterError::Kind::UnsupportedDataType,
       "unsupported PCRaster cell representation: 0x11"},
      {patch(108, std::string(8, '\0')), RasterError::Kind::CorruptData, "invalid PCRaster cell size: 0"},
      {patch(100, std::string(4, '\0')), RasterError::Kind::InvalidDimensions, ""},
      // 2^32-1 squared cells in a 257-byte file: refused by length, never allocated.
      {patch(100, std::string(8, '\xff')), RasterError::Kind::CorruptData,
       "PCRaster file truncated: need at least 18446744065119617281 bytes, got 257"},
  };
  for (const Case& c : cases) {
    auto r = read(dir.write("bad.map", c.bytes));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().text();
    if (!c.message.empty()) EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(PcRaster, WriteProfilesByDataTypeAndRoundTrip) {
  struct Case {
    DataType type;
    std::string scale, repr;
  };
  const Case cases[] = {
      // float64 values float32 holds go into REAL4 cells (GDAL reads no REAL8).
      {DataType::F32, "scalar", "real4"},  {DataType::F64, "scalar", "real4"}, {DataType::U8, "nominal", "uint1"},
      {DataType::I8, "nominal", "int4"},   {DataType::I16, "nominal", "int4"}, {DataType::U16, "nominal", "int4"},
      {DataType::I32, "nominal", "int4"},  {DataType::U32, "nominal", "int4"}, {DataType::I64, "nominal", "int4"},
      {DataType::U64, "nominal", "int4"},
  };
  const std::string path = dir.file("w.map");
  for (const Case& c : cases) {
    Raster src = *Raster::from_data({.cols = 3, .rows = 2, .x_min = 5, .y_min = 7, .cell_size = 4, .nodata = 0,
                                     .data_type = c.type},
                                    {1, 0, 100, 2, 3, 4});
    ASSERT_TRUE(write(src, path).ok()) << int(c.type);
    auto back = read(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->metadata, (Metadata{{"pcraster_valuescale", c.scale}, {"pcraster_cellrepr", c.repr}}));
    std::vector<double> got = back->band_to_vec_f64(0);
    // The 0 nodata became the missing pattern, read as the representation's nodata.
    if (std::isnan(back->nodata)) EXPECT_TRUE(std::isnan(got[1])) << int(c.type);
    else EXPECT_EQ(got[1], back->nodata) << int(c.type);
    got[1] = 0;
    EXPECT_EQ(got, src.band_to_vec_f64(0)) << int(c.type);
    EXPECT_EQ(back->x_min, 5);
    EXPECT_EQ(back->y_min, 7);
    EXPECT_EQ(back->cell_size_x, 4);
    // Written again from what was read, the profile and bytes stay.
    const std::string first = gorvex_test::read_file(path);
    ASSERT_TRUE(write(*back, dir.file("again.map")).ok());
    EXPECT_EQ(gorvex_test::read_file(dir.file("again.map")), first);
  }
}

// A float64 value float32 does not hold keeps its digits in REAL8 cells.
TEST_F(PcRaster, Float64BeyondFloat32StaysReal8) {
  const std::string path = dir.file("r8.map");
  Raster src = *Raster::from_data({.cols = 2, .rows = 1, .cell_size = 1, .nodata = -5, .data_type = DataType::F64},
                                  {0.1, 2.5});
  ASSERT_TRUE(write(src, path).ok());
  auto back = read(path);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->metadata, (Metadata{{"pcraster_valuescale", "scalar"}, {"pcraster_cellrepr", "real8"}}));
  EXPECT_EQ(back->band_to_vec_f64(0), (std::vector<double>{0.1, 2.5}));
}

TEST_F(PcRaster, RefusedValuesAndProfilesKeepTheOldFile) {
  const std::string path = dir.file("keep.map");
  ASSERT_TRUE(write(Raster::create({.cols = 1, .rows = 1, .nodata = 1, .data_type = DataType::F32}), path).ok());
  const std::string before = gorvex_test::read_file(path);
  auto one = [](double v, DataType t, Metadata md) {
    Raster r = *Raster::from_data({.cols = 2, .rows = 1, .nodata = -5, .data_type = t}, {v, -5});
    r.metadata = std::move(md);
    return r;
  };
  struct Case {
    Raster raster;
    std::string message;
  };
  const std::vector<Case> cases = {
      {one(2, DataType::U8, {{"pcraster_valuescale", "boolean"}}), "PCRaster boolean expects values in {0,1}; got 2"},
      {one(255, DataType::U8, {}), "PCRaster UINT1 valid range is [0,254] (255 reserved nodata); got 255"},
      {one(3.5, DataType::F64, {{"pcraster_valuescale", "nominal"}}), "PCRaster INT4 requires integer values; got 3.5"},
      {one(1e39, DataType::F64, {{"pcraster_cellrepr", "REAL4"}}), "PCRaster REAL4 cells hold float32 values; 1e39 is not one (write the raster as float32, or as real8)"},
      {one(10, DataType::F32, {{"pcraster_valuescale", " VS_LDD "}}), "PCRaster LDD expects values in [1,9]; got 10"},
      {one(3e9, DataType::F64, {{"pcraster_valuescale", "ordinal"}}),
       "PCRaster INT4 valid range is [-2147483646,2147483647] (-2147483648 reserved nodata, which GDAL reads as "
       "-2147483647); got 3000000000"},
      {one(INFINITY, DataType::F64, {}), "PCRaster writer encountered non-finite valid value"},
      {one(1, DataType::F64, {{"pcraster_valuescale", "Height"}}), "unsupported PCRaster value scale metadata 'height'"},
      {one(1, DataType::F64, {{"pcraster_cellrepr", "int2"}}), "unsupported PCRaster cell representation metadata 'int2'"},
      {one(1, DataType::F64, {{"pcraster_valuescale", "scalar"}, {"pcraster_cellrepr", "int4"}}),
       "unsupported PCRaster writer profile: value_scale=scalar cell_repr=int4"},
      {Raster::create({.cols = 1, .rows = 1, .bands = 2}), "PCRaster writer currently supports single-band rasters only"},
  };
  for (const Case& c : cases) {
    auto w = write(c.raster, path);
    ASSERT_FALSE(w.ok()) << c.message;
    EXPECT_EQ(w.error().message(), c.message);
    EXPECT_EQ(gorvex_test::read_file(path), before) << c.message;
  }
  // 2.0000000001 counts as 2; LDD accepts 1..9.
  ASSERT_TRUE(write(one(2.0000000001, DataType::F32, {{"pcraster_valuescale", "VS_LDD"}}), path).ok());
  auto ldd = read(path);
  EXPECT_EQ(ldd->band_to_vec_f64(0)[0], 2);
  EXPECT_EQ(ldd->metadata[0].second, "ldd");
}

TEST_F(PcRaster, AllMissingExtremesAndPrjText) {
  const std::string path = dir.file("m.map");
  Raster r = Raster::create({.cols = 1, .rows = 1, .nodata = -1, .data_type = DataType::F32});
  r.crs.wkt = "PROJCS[\"x\"]";
  ASSERT_TRUE(write(r, path).ok());
  const std::string bytes = gorvex_test::read_file(path);
  EXPECT_EQ(bytes.substr(68, 16), std::string("\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff\0\0\0\0", 16));
  EXPECT_EQ(gorvex_test::read_file(dir.file("m.prj")), "PROJCS[\"x\"]");
  auto back = read(path);
  EXPECT_EQ(back->crs.wkt, "PROJCS[\"x\"]");
  EXPECT_EQ(back->metadata.back().first, "pcraster_prj_text");
  // Blank prj text in metadata suppresses the side file even with a CRS.
  r.metadata = {{"pcraster_prj_text", "  "}};
  ASSERT_TRUE(write(r, path).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("m.prj")));
}

}  // namespace
}  // namespace kxraster::formats::pcraster

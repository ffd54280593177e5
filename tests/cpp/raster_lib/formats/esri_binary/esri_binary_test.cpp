#include "raster_lib/formats/esri_binary/esri_binary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "raster_lib/formats/esri_binary/grid_tiles.h"
#include "raster_lib/registry/raster_registry.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::esri_binary {
namespace {

namespace fs = std::filesystem;

std::string be_bytes(const void* p, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<const char*>(p)[n - 1 - i];
  return out;
}
std::string be32(int32_t v) { return be_bytes(&v, 4); }
std::string be64(double v) { return be_bytes(&v, 8); }
double f64_at(const std::string& b, size_t at) {
  double d;
  const std::string raw = be_bytes(b.data() + at, 8);
  std::memcpy(&d, raw.data(), 8);
  return d;
}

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
  EXPECT_EQ(fs::file_size(g + "/hdr.adf"), 308u);
  EXPECT_EQ(fs::file_size(g + "/dblbnd.adf"), 32u);
  EXPECT_EQ(fs::file_size(g + "/sta.adf"), 32u);
  // One tile of 256×4 raw 32-bit cells behind its word count and the
  // type, base-width and base bytes.
  EXPECT_EQ(fs::file_size(g + "/w001001.adf"), 100u + 2 + 6 + 4096);
  const std::string index = gorvex_test::read_file(g + "/w001001x.adf");
  EXPECT_EQ(index.substr(100), be32(50) + be32(2051));
  EXPECT_EQ(index.substr(24, 4), be32(54));
  EXPECT_FALSE(fs::exists(g + "/prj.adf"));
  EXPECT_EQ(*raster_format::detect(g), RasterFormat::EsriBinary);

  for (std::string path : {g, g + "/", g + "/hdr.adf"}) {
    auto r = read(path);
    ASSERT_TRUE(r.ok()) << path << r.error().text();
    EXPECT_EQ(r->data_type, DataType::I32);
    EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{1, 2, 3, grid_tiles::kIntNoData, 5, 6}));
    EXPECT_EQ(r->nodata, grid_tiles::kIntNoData);
    EXPECT_EQ(r->x_min, 100);
    EXPECT_EQ(r->y_min, 50);
    EXPECT_EQ(r->cell_size_x, 10);
    EXPECT_EQ(r->cell_size_y, 5);
    EXPECT_TRUE(r->metadata.empty());
  }
  // sta.adf: min, max, mean, population std of the valid cells.
  const std::string sta = gorvex_test::read_file(g + "/sta.adf");
  EXPECT_EQ(f64_at(sta, 0), 1);
  EXPECT_EQ(f64_at(sta, 8), 6);
  EXPECT_EQ(f64_at(sta, 16), 17.0 / 5);

  // Float rasters: raw float tiles, nodata cells as -FLT_MAX.
  Raster f = *Raster::from_data({.cols = 2, .rows = 1, .nodata = -9999, .data_type = DataType::F32}, {0.5, -9999});
  ASSERT_TRUE(write(f, g).ok());
  EXPECT_EQ(fs::file_size(g + "/w001001.adf"), 100u + 2 + 4096);
  auto back = read(g);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->data_type, DataType::F32);
  EXPECT_EQ(back->band_to_vec_f64(0), (std::vector<double>{0.5, double(grid_tiles::kFloatNoData)}));
}

TEST(EsriBinaryTiles, IntegerTileTypes) {
  struct Case {
    std::string body;
    std::vector<int32_t> want;
  };
  const Case cases[] = {
      {std::string("\x00\x04", 2) + be32(-7), {-7, -7, -7, -7}},
      {std::string("\x01\x01\xFE\xA0", 4), {-1, -2, -1, -2}},  // bits 1010 plus -2
      {std::string("\x04\x02\x01\x00\x3F\x10", 6), {259, 271, 257, 256}},
      {std::string("\x08\x00\x00\x01\x02\xFF", 6), {0, 1, 2, 255}},
      {std::string("\x10\x01\x05", 3) + std::string("\xFF\xFF\x00\x01\x80\x00\x7F\xFF", 8), {65540, 6, 32773, 32772}},
      {std::string("\x20\x00", 2) + be32(16777217) + be32(-16777217) + be32(grid_tiles::kIntNoData) + be32(0),
       {16777217, -16777217, grid_tiles::kIntNoData, 0}},
      // Runs: a count, then the value; a run past the tile's end is cut.
      {std::string("\xFC\x01\xF6\x01\x05\x09\xFF", 7), {-5, 245, 245, 245}},
      {std::string("\xF8\x00\x04\x07", 4), {7, 7, 7, 7}},
      {std::string("\xF0\x01\x01\x03\xFF\xFF\x01\x00\x00", 9), {65536, 65536, 65536, 1}},
      {std::string("\xE0\x00\x02", 3) + be32(-7) + "\x02" + be32(16777217), {-7, -7, 16777217, 16777217}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out(4);
    auto r = grid_tiles::decode_int(c.body, out);
    ASSERT_TRUE(r.ok()) << int(uint8_t(c.body[0])) << r.error().text();
    EXPECT_EQ(out, c.want) << int(uint8_t(c.body[0]));
  }
  std::vector<int32_t> out(4);
  EXPECT_EQ(grid_tiles::decode_int(std::string("\xFF\x00\x04\x00", 4), out).error().kind(),
            RasterError::Kind::NotImplemented);
  EXPECT_EQ(grid_tiles::decode_int(std::string("\xFC\x00\x03\x01", 4), out).error().message(),
            "run-length tile of type 0xFC ends after 3 of 4 cells");
  EXPECT_EQ(grid_tiles::decode_int(std::string("\x20\x00\x01", 3), out).error().message(),
            "integer tile of type 0x20 holds 1 data bytes; its cells need 16");
  EXPECT_EQ(grid_tiles::decode_int(std::string("\x00\x05", 2), out).error().kind(), RasterError::Kind::CorruptData);

  // What the writer makes decodes back.
  for (const std::vector<int32_t>& cells : {std::vector<int32_t>{5, 5, 5, 5}, std::vector<int32_t>{5, -5, 0, 5}}) {
    const std::string body = grid_tiles::encode_int(cells);
    EXPECT_EQ(body.size() % 2, 0u);
    ASSERT_TRUE(grid_tiles::decode_int(body, out).ok());
    EXPECT_EQ(out, cells);
  }
}

TEST_F(EsriBinary, CorruptGridsAreRefused) {
  const std::string g = dir.file("g");
  ASSERT_TRUE(write(grid(), g).ok());
  const std::string hdr = gorvex_test::read_file(g + "/hdr.adf");
  const std::string index = gorvex_test::read_file(g + "/w001001x.adf");
  auto refused = [&](const std::string& file, const std::string& bytes) {
    const std::string path = g + "/" + file, keep = gorvex_test::read_file(path);
    gorvex_test::write_file(path, bytes);
    auto r = read(g);
    gorvex_test::write_file(path, keep);
    return r.ok() ? std::string("read") : r.error().message();
  };
  EXPECT_EQ(refused("hdr.adf", hdr.substr(0, 300)), "hdr.adf too short (300 bytes)");
  EXPECT_EQ(refused("hdr.adf", hdr.substr(0, 16) + be32(3) + hdr.substr(20)),
            "hdr.adf cell type 3 is neither 1 (integer) nor 2 (float)");
  EXPECT_EQ(refused("hdr.adf", hdr.substr(0, 296) + be32(0) + hdr.substr(300)),
            "hdr.adf tile layout of 1 tiles per row of 0×4 cells is not usable");
  EXPECT_EQ(refused("dblbnd.adf", be64(100) + be64(50) + be64(100) + be64(60)),
            "dblbnd.adf bounds and hdr.adf cell size give no whole grid");
  EXPECT_EQ(refused("dblbnd.adf", be64(0) + be64(0) + be64(2560) + be64(1e9)),
            "a grid of 256×200000000 cells is larger than its tile files can describe");
  EXPECT_EQ(refused("dblbnd.adf", be64(0) + be64(0) + be64(2570) + be64(10)), "257 columns do not fit in 1 tiles per row");
  EXPECT_EQ(refused("w001001x.adf", index.substr(0, 100) + be32(5000) + be32(2051)),
            "tile 0 starts at byte 10000, outside w001001.adf (4204 bytes)");
  EXPECT_EQ(refused("w001001x.adf", index.substr(0, 100) + be32(2100) + be32(2051)),
            "tile 0 runs past the end of w001001.adf");
  EXPECT_EQ(refused("w001001x.adf", "short"), "w001001x.adf too short (5 bytes)");
  // A tile the index leaves empty is missing throughout.
  gorvex_test::write_file(g + "/w001001x.adf", index.substr(0, 100) + be32(50) + be32(0));
  EXPECT_EQ(read(g)->band_to_vec_f64(0), std::vector<double>(6, grid_tiles::kIntNoData));
}

// hdr.adf, dblbnd.adf and w001001.adf of the untiled layout earlier
// versions wrote.
void write_legacy(const std::string& g, const std::string& cells, char nodata_flag = 1, int32_t cols = 3) {
  const std::string magic("\x00\x00\x27\x0A\xFF\xFF\xFB\xF8", 8);
  fs::create_directories(g);
  gorvex_test::write_file(g + "/hdr.adf", magic + std::string(8, '\0') + be32(cols) + be32(2) + be32(cols) + be32(2) +
                                              be32(1) + be32(1) + be64(-1) + std::string(1, nodata_flag) + '\0');
  gorvex_test::write_file(g + "/dblbnd.adf", be64(100) + be64(50) + be64(130) + be64(60));
  gorvex_test::write_file(g + "/w001001.adf", cells);
}

TEST_F(EsriBinary, EarlierUntiledLayoutStillReads) {
  const std::string g = dir.file("old");
  std::string cells;
  for (float v : {1.f, 2.f, 3.f, -1.f, 5.f, 6.f}) cells += be_bytes(&v, 4);
  for (const std::string& data : {std::string("\x00\x00\x27\x0A\xFF\xFF\xFB\xF8", 8) + cells, cells,
                                  std::string(28, 'x') + cells + std::string(72, 'y'), std::string(3, 'z') + cells}) {
    write_legacy(g, data);
    auto r = read(g);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->data_type, DataType::F32);
    EXPECT_EQ(r->band_to_vec_f64(0), (std::vector<double>{1, 2, 3, -1, 5, 6}));
    EXPECT_EQ(r->nodata, -1);
    EXPECT_EQ(r->cell_size_x, 10);
    EXPECT_EQ(r->cell_size_y, 5);
  }
  write_legacy(g, cells.substr(1));
  EXPECT_EQ(read(g).error().message(), "tile data file " + g + "/w001001.adf is 23 bytes; expected at least 24");

  // The 0x007FFFFD pattern reads as nodata; nodata flag 0 gives -9999.
  write_legacy(g, std::string("\x00\x7f\xff\xfd", 4) + cells.substr(4), 0);
  auto r = read(g);
  EXPECT_EQ(r->nodata, -9999);
  EXPECT_EQ(r->band_to_vec_f64(0)[0], -9999);
  // Negative counts are refused before anything is allocated.
  write_legacy(g, cells, 1, -2);
  EXPECT_EQ(read(g).error().kind(), RasterError::Kind::InvalidDimensions);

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

  auto wide = write(*Raster::from_data({.cols = 1, .rows = 1, .nodata = 0, .data_type = DataType::U32}, {4e9}),
                    dir.file("wide"));
  ASSERT_FALSE(wide.ok());
  EXPECT_EQ(wide.error().message(), "Esri Binary Grid integer cells hold -2147483646 to 2147483647, not 4000000000");
  EXPECT_FALSE(fs::exists(dir.file("wide")));
}

}  // namespace
}  // namespace kxraster::formats::esri_binary

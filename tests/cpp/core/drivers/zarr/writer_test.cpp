#include "core/drivers/zarr/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/drivers/zarr/chunks.h"
#include "core/drivers/zarr/pyramid.h"
#include "core/drivers/zarr/store.h"
#include "support/temp_dir.h"

namespace gorvex::drivers::zarr {
namespace {

namespace fs = std::filesystem;
using kxraster::DataType;

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ZarrWriterOptions, CompressorTable) {
  struct Case {
    std::optional<std::string> text;
    bool v3;
    Compression kind;
    std::string json;  // "" : refused with `error`
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, false, Compression::None, "null", ""},
      {"none", true, Compression::None, "null", ""},
      {"zlib", false, Compression::Zlib, R"({"id":"zlib","level":6})", ""},
      {"deflate", false, Compression::Zlib, R"({"id":"zlib","level":6})", ""},
      {"Gzip", true, Compression::Gzip, R"({"name":"gzip","configuration":{"level":6}})", ""},
      {"zstd", true, Compression::Zstd, R"({"name":"zstd","configuration":{"level":1,"checksum":false}})", ""},
      {"zstd", false, Compression::Zstd, R"({"id":"zstd","level":1})", ""},
      {"zlib", true, Compression::None, "", "Zarr compression 'ZLIB' is not supported (NONE, GZIP, ZSTD)"},
      {"", false, Compression::None, "", "Zarr compression '' is not supported (NONE, ZLIB, GZIP, ZSTD)"},
      {"lzw", false, Compression::None, "", "Zarr compression 'LZW' is not supported (NONE, ZLIB, GZIP, ZSTD)"},
  };
  for (const auto& c : cases) {
    auto r = compressor(c.text, c.v3);
    if (c.json.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->first, c.kind);
      EXPECT_EQ(r->second.dump(), c.json);
    }
  }
}

TEST(ZarrWriterOptions, FillValuesFactorsAndRepresentableNodata) {
  EXPECT_EQ(fill_json(std::nullopt).dump(), "null");
  EXPECT_EQ(fill_json(NAN).dump(), "\"NaN\"");
  EXPECT_EQ(fill_json(-INFINITY).dump(), "\"-Infinity\"");
  EXPECT_EQ(fill_json(-9999.0).dump(), "-9999");
  EXPECT_EQ(fill_json(-0.0).dump(), "0");
  EXPECT_EQ(fill_json(1e16).dump(), "1e+16");
  EXPECT_EQ(fill_json(0.1).dump(), "0.1");

  EXPECT_EQ(*overview_factors("8, 2,2 4"), (std::vector<uint64_t>{2, 4, 8}));
  EXPECT_EQ(*overview_factors(" "), (std::vector<uint64_t>{}));
  for (const char* bad : {"2;4", "1", "x", "None "}) {
    auto r = overview_factors(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), "invalid overview level '" + std::string(bad).substr(0, std::string(bad).find(' ')) + "'");
  }
  EXPECT_EQ(auto_factors(256, 200), (std::vector<uint64_t>{}));
  EXPECT_EQ(auto_factors(1000, 600), (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(auto_factors(257, 1), (std::vector<uint64_t>{2}));

  EXPECT_FALSE(representable_fill(300.0, DataType::U8));
  EXPECT_FALSE(representable_fill(2.5, DataType::I16));
  EXPECT_FALSE(representable_fill(NAN, DataType::I32));
  EXPECT_FALSE(representable_fill(0.1, DataType::F32));
  EXPECT_EQ(representable_fill(255.0, DataType::U8), 255.0);
  EXPECT_TRUE(std::isnan(*representable_fill(NAN, DataType::F32)));
}

TEST(ZarrArrayWriter, ChunksAreLaidOutRowByRowWithFill) {
  gorvex_test::TempDir dir("zarr-write");
  // 2 x 5 x 7 in 1 x 4 x 4 chunks: 8 chunks; chunk 3 is (0, 1, 1).
  std::vector<uint8_t> data(70);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  NewArray a;
  a.fill_value = 200;
  a.shape = {2, 5, 7};
  a.chunk_shape = {1, 4, 4};
  a.data = data;
  a.dimension_names = Json::array({"Band", "Y", "X"});
  for (bool v3 : {false, true}) {
    const std::string d = dir.file(v3 ? "v3" : "v2");
    auto docs = write_array(d, a, std::nullopt, v3);
    ASSERT_TRUE(docs.ok()) << docs.error();
    const std::string chunk = slurp(d + (v3 ? "/c/0/1/1" : "/0.1.1"));
    ASSERT_EQ(chunk.size(), 16u);
    // Row 4 of the first plane, columns 4..6, then fill.
    EXPECT_EQ(static_cast<uint8_t>(chunk[0]), 32);
    EXPECT_EQ(static_cast<uint8_t>(chunk[2]), 34);
    EXPECT_EQ(static_cast<uint8_t>(chunk[3]), 200);
    for (size_t i = 4; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t>(chunk[i]), 200);
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(d))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.' && e.path().filename() != "zarr.json") ++files;
    EXPECT_EQ(files, 8u);
    // Our reader gives the array back.
    auto back = read_array(d);
    ASSERT_TRUE(back.ok()) << back.error();
    auto values = read_values(*back);
    ASSERT_TRUE(values.ok()) << values.error();
    EXPECT_EQ(*values->get_if<uint8_t>(), data);
    EXPECT_EQ(docs->size(), v3 ? 1u : 2u);
  }
  // A scalar array: one chunk "0" or "c", empty shape lists.
  const std::vector<uint8_t> one{42, 0, 0, 0, 0, 0, 0, 0};
  NewArray s;
  s.data_type = DataType::I64;
  s.data = one;
  s.fill_value = 0;
  ASSERT_TRUE(write_array(dir.file("s2"), s, std::nullopt, false).ok());
  ASSERT_TRUE(write_array(dir.file("s3"), s, std::nullopt, true).ok());
  EXPECT_EQ(slurp(dir.file("s2/0")), std::string(reinterpret_cast<const char*>(one.data()), 8));
  EXPECT_EQ(slurp(dir.file("s3/c")).size(), 8u);
  EXPECT_NE(slurp(dir.file("s2/.zarray")).find("\"shape\": []"), std::string::npos);
}

kxraster::Raster raster(size_t cols, size_t rows, size_t bands, DataType type) {
  kxraster::RasterConfig c;
  c.cols = cols;
  c.rows = rows;
  c.bands = bands;
  c.x_min = 500000;
  c.y_min = 4000000;
  c.cell_size = 30;
  c.data_type = type;
  std::vector<double> v(cols * rows * bands);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 251);
  return *kxraster::Raster::from_data(c, v);
}

TEST(ZarrStoreWriter, FailureLeavesNothingAndTheStoreReadsBack) {
  gorvex_test::TempDir dir("zarr-store");
  const kxraster::Raster r = raster(300, 20, 1, DataType::U8);
  const std::string out = dir.file("out.zarr");
  // A store already there is replaced whole, as other outputs are.
  ASSERT_TRUE(write_with(raster(40, 30, 1, DataType::U16), 0.0, out, std::nullopt, {}).ok());
  ASSERT_TRUE(write_with(r, 0.0, out, "ZSTD", {{"OVERVIEW_LEVELS", "2"}}).ok());
  // A failed write removes its temporary folder: a level directory that
  // cannot be created (a file where the output's parent should be).
  std::ofstream(dir.file("file")) << "x";
  EXPECT_FALSE(write_with(r, 0.0, dir.file("file/sub.zarr"), std::nullopt, {}).ok());
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "out.zarr" && e.path().filename() != "file";
  EXPECT_EQ(entries, 0u);

  auto ds = read(out);
  ASSERT_TRUE(ds.ok()) << ds.error();
  EXPECT_EQ(ds->raster.data, r.data);
  EXPECT_EQ(ds->raster.x_min, 500000);
  EXPECT_EQ(ds->raster.y_min, 4000000);
  const std::string meta = slurp(out + "/.zmetadata");
  for (const char* key : {"\".zgroup\"", "\"out/.zarray\"", "\"X/.zattrs\"", "\"ovr_2x/.zattrs\"", "\"ovr_2x/Y/.zarray\""})
    EXPECT_NE(meta.find(key), std::string::npos) << key;
}

TEST(ZarrPyramid, WindowsOfEveryLevelEqualTheLevelReadWhole) {
  gorvex_test::TempDir dir("zarr-pyramid");
  const std::string out = dir.file("p.zarr");
  ASSERT_TRUE(write_with(raster(64, 40, 2, DataType::I16), std::nullopt, out, std::nullopt,
                         {{"OVERVIEW_LEVELS", "4 2"}, {"FORMAT", "V3"}})
                  .ok());
  auto lazy = open_lazy(out);
  ASSERT_TRUE(lazy.ok()) << lazy.error();
  ASSERT_TRUE(*lazy);
  EXPECT_EQ((*lazy)->overviews(), (std::vector<std::pair<uint64_t, uint64_t>>{{32, 20}, {16, 10}}));
  auto plan = plan_pyramid(out);
  ASSERT_TRUE(plan);
  Pyramid p(*describe(out), std::move(plan->levels));
  EXPECT_FALSE(p.levels()[1].view);
  // Band 2 of the 16x10 level, a window at an offset, equals the level read whole.
  auto level = read(p.levels()[1].path);
  ASSERT_TRUE(level.ok()) << level.error();
  auto w = p.read(2, cog::Window{3, 2, 9, 7}, std::vector<uint64_t>{2});
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE(p.levels()[1].view);
  const auto& whole = level->raster.data;
  ASSERT_EQ(w->len(), 63u);
  for (uint64_t r = 0; r < 7; ++r)
    for (uint64_t c = 0; c < 9; ++c)
      EXPECT_EQ(w->get_f64(r * 9 + c), whole.get_f64(160 + (r + 2) * 16 + c + 3)) << r << "," << c;
  EXPECT_EQ(p.read(3, cog::Window{0, 0, 1, 1}, {}).error().text(), "Zarr: no overview 2");
  EXPECT_NE(p.read(0, cog::Window{0, 0, 65, 40}, {}).error().text().find("outside the 64x40 array"), std::string::npos);
  auto all = p.read(0, cog::Window{0, 0, 64, 40}, {});
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, read(out)->raster.data);
  // A store of one level is lazy too, without overviews.
  ASSERT_TRUE(write_with(raster(4, 4, 1, DataType::U8), std::nullopt, dir.file("plain.zarr"), std::nullopt, {}).ok());
  auto plain = open_lazy(dir.file("plain.zarr"));
  ASSERT_TRUE(plain.ok() && *plain);
  EXPECT_TRUE((*plain)->overviews().empty());
}

}  // namespace
}  // namespace gorvex::drivers::zarr

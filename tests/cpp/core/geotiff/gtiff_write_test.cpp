#include "core/geotiff/gtiff_write.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>

#include "core/geotiff/read_geotiff.h"
#include "tests/cpp/core/geotiff/tiff_test_support.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"

namespace {

using gorvex::Error;
using gorvex::gtiff_write::Compression;
using gorvex::gtiff_write::GtiffWriteOptions;
using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterData;

// A raster whose samples vary smoothly with some noise, in every type.
Raster make_raster(DataType type, size_t cols, size_t rows, size_t bands) {
  std::vector<double> v(cols * rows * bands);
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t b = i / (cols * rows), r = (i / cols) % rows, c = i % cols;
    v[i] = static_cast<double>((r * 3 + c * 5 + b * 11) % 97) + ((i * 2654435761u) % 13 == 0 ? 50 : 0);
    if (type.is_float()) v[i] = v[i] * 0.25 - 7.5;
    else if (type.is_signed()) v[i] -= 40;
  }
  auto r = Raster::from_data({.cols = cols, .rows = rows, .bands = bands, .x_min = 1000, .y_min = 2000,
                              .cell_size = 10, .cell_size_y = 20, .nodata = 0, .data_type = type},
                             std::move(v));
  return std::move(r).value();
}

const char* numpy_name(DataType t) {
  static const char* names[] = {"uint8", "int8", "uint16", "int16", "uint32",
                                "int32", "uint64", "int64", "float32", "float64"};
  return names[t.value()];
}

struct Dump {
  nlohmann::json info;
  std::string prefix;
  std::vector<uint8_t> raw(size_t k) const { return tifftest::read_bytes(prefix + "." + std::to_string(k) + ".raw"); }
  const nlohmann::json& image(size_t k) const { return info["images"][k]; }
  nlohmann::json tag(size_t k, int code) const {
    auto& t = image(k)["tags"];
    auto it = t.find(std::to_string(code));
    return it == t.end() ? nlohmann::json() : (*it)["value"];
  }
};

class TifffileCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tifftest::have_tifffile()) GORVEX_ORACLE_SKIP() << "python3 with tifffile and numpy is not installed";
    dir_ = tifftest::temp_dir("tiff-write");
  }
  // tifffile's view of files we wrote, one interpreter for all of them.
  static bool dump_all(const std::vector<std::string>& paths) {
    std::vector<std::string> args{"python3", tifftest::script(), "dump"};
    args.insert(args.end(), paths.begin(), paths.end());
    return tifftest::run(args);
  }
  static Dump load(const std::string& path) {
    Dump d;
    d.prefix = path + ".dump";
    std::ifstream f(d.prefix + ".json");
    d.info = nlohmann::json::parse(f);
    return d;
  }
  std::string dir_;
};

TEST_F(TifffileCheck, EveryTypeAndCompressionReadsBackIdenticallyInTifffileAndOurs) {
  const DataType types[] = {DataType::U8,  DataType::I8,  DataType::U16, DataType::I16, DataType::U32,
                            DataType::I32, DataType::U64, DataType::I64, DataType::F32, DataType::F64};
  const char* comps[] = {"NONE", "LZW", "DEFLATE", "PACKBITS", "ZSTD"};
  struct Case {
    std::string path, label;
    Raster raster;
    GtiffWriteOptions options;
    int layout;
  };
  std::vector<Case> cases;
  int n = 0;
  for (DataType t : types) {
    for (const char* comp : comps) {
      for (int layout = 0; layout < 3; ++layout) {  // strips, tiles, COG
        const size_t bands = (n++ % 3) + 1;
        Case c{dir_ + "/out" + std::to_string(n) + ".tif",
               std::string(numpy_name(t)) + " " + comp + " layout " + std::to_string(layout) + " bands " +
                   std::to_string(bands),
               make_raster(t, 70, 45, bands), {}, layout};
        c.options.compression = *Compression::parse(comp);
        if (layout == 1) c.options.tile_size = 32;
        if (layout == 2) c.options.cog = true, c.options.tile_size = 16;
        auto w = gorvex::gtiff_write::write(c.raster, c.path, c.options);
        ASSERT_TRUE(w.ok()) << c.label << ": " << w.error().text();
        cases.push_back(std::move(c));
      }
    }
  }
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  ASSERT_TRUE(dump_all(paths));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Raster& r = c.raster;
    auto d = load(c.path);
    EXPECT_EQ(d.image(0)["dtype"], numpy_name(r.data_type));
    EXPECT_EQ(d.tag(0, 259), c.options.compression.tiff_code());
    const auto raw = d.raw(0);
    ASSERT_EQ(raw.size(), r.data.byte_len());
    EXPECT_EQ(std::memcmp(raw.data(), r.data.bytes(), raw.size()), 0);
    if (c.layout == 2) EXPECT_EQ(d.info["images"].size(), 4u);  // 70x45 -> 35x23 -> 18x12 -> 9x6

    auto back = gorvex::geotiff::read_geotiff(c.path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->raster.data, r.data);
    EXPECT_EQ(back->raster.x_min, 1000);
    EXPECT_EQ(back->raster.y_min, 2000);
    EXPECT_EQ(back->raster.cell_size_x, 10);
    EXPECT_EQ(back->raster.cell_size_y, 20);
  }
}

// Predictors over every sample width, odd sizes (padded tiles, a short
// last strip) and 1 to 3 samples per pixel: tifffile and our reader both
// undo them to the samples written.
TEST_F(TifffileCheck, PredictorsOfEveryTypeReadBackIdenticallyInTifffileAndOurs) {
  using gorvex::gtiff_write::Predictor;
  const DataType types[] = {DataType::U8,  DataType::I8,  DataType::U16, DataType::I16, DataType::U32,
                            DataType::I32, DataType::U64, DataType::I64, DataType::F32, DataType::F64};
  struct Case {
    std::string path;
    Raster raster;
    GtiffWriteOptions options;
  };
  std::vector<Case> cases;
  int n = 0;
  for (DataType t : types) {
    for (const char* comp : {"LZW", "DEFLATE", "ZSTD"}) {
      for (Predictor p : {Predictor::Horizontal, Predictor::FloatingPoint}) {
        if (p == Predictor::FloatingPoint && !t.is_float()) continue;
        const size_t bands = (n % 3) + 1;
        Case c{dir_ + "/p" + std::to_string(n) + ".tif", make_raster(t, 70, 45, bands), {}};
        c.options.compression = *Compression::parse(comp);
        c.options.predictor = p;
        if (n % 3 == 1) c.options.tile_size = 32;
        if (n % 3 == 2) c.options.cog = true, c.options.tile_size = 16;
        ++n;
        auto w = gorvex::gtiff_write::write(c.raster, c.path, c.options);
        ASSERT_TRUE(w.ok()) << c.path << ": " << w.error().text();
        cases.push_back(std::move(c));
      }
    }
  }
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  ASSERT_TRUE(dump_all(paths));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + numpy_name(c.raster.data_type));
    auto d = load(c.path);
    EXPECT_EQ(d.tag(0, 317), static_cast<int>(c.options.predictor));
    const auto raw = d.raw(0);
    ASSERT_EQ(raw.size(), c.raster.data.byte_len());
    EXPECT_EQ(std::memcmp(raw.data(), c.raster.data.bytes(), raw.size()), 0);
    auto back = gorvex::geotiff::read_geotiff(c.path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->raster.data, c.raster.data);
  }
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(TifffileCheck, CogHasGhostHeaderIfdsFirstSmallestOverviewDataFirstAndFramedTiles) {
  Raster r = make_raster(DataType::U16, 1000, 1000, 1);
  r.crs.epsg = 4326;
  r.metadata = {{"AREA", "x < y & z"}};
  GtiffWriteOptions o;
  o.cog = true;
  o.compression = Compression::Deflate;
  o.nodata = 7;
  const std::string path = dir_ + "/cog.tif";
  ASSERT_TRUE(gorvex::gtiff_write::write(r, path, o).ok());
  const auto bytes = tifftest::read_bytes(path);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 51), "GDAL_STRUCTURAL_METADATA_SIZE=000140 bytes\n");
  EXPECT_EQ(std::string(bytes.begin() + 51, bytes.begin() + 191),
            "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
            "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n ");
  EXPECT_EQ(bytes[191], 0);
  EXPECT_EQ(le32(bytes, 4), 192u);

  ASSERT_TRUE(dump_all({path}));
  auto d = load(path);
  ASSERT_FALSE(d.info["bigtiff"].get<bool>());
  ASSERT_EQ(d.info["images"].size(), 2u);  // 1000 x 1000 in 2 x 2 tiles of 512, then 500 x 500
  EXPECT_EQ(d.image(0)["shape"], nlohmann::json({1, 1000, 1000}));
  EXPECT_EQ(d.image(1)["shape"], nlohmann::json({1, 500, 500}));
  EXPECT_EQ(d.tag(0, 322), 512);
  EXPECT_EQ(d.tag(1, 254), 1);
  EXPECT_TRUE(d.tag(0, 254).is_null());
  EXPECT_EQ(d.tag(0, 42113), "7");
  EXPECT_EQ(d.tag(1, 42113), "7");
  EXPECT_TRUE(d.tag(1, 34735).is_null());
  EXPECT_TRUE(d.tag(1, 33550).is_null());
  EXPECT_EQ(d.tag(0, 34735), nlohmann::json({1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}));
  EXPECT_EQ(d.tag(0, 42112), "<GDALMetadata>\n  <Item name=\"AREA\">x &amp;lt; y &amp;amp; z</Item>\n</GDALMetadata>");
  EXPECT_EQ(d.tag(0, 33922), nlohmann::json({0.0, 0.0, 0.0, 1000.0, 2000.0 + 1000 * 20, 0.0}));

  // Every directory precedes every tile; the overview's tile comes first;
  // each tile sits 4 bytes after a leader holding its length and is followed
  // by its last 4 bytes.
  const uint64_t last_ifd = d.image(1)["offset"];
  const auto& ov = d.image(1)["dataoffsets"];
  const auto& full = d.image(0)["dataoffsets"];
  ASSERT_EQ(full.size(), 4u);
  EXPECT_GT(ov[0].get<uint64_t>(), last_ifd);
  EXPECT_LT(ov[0].get<uint64_t>(), full[0].get<uint64_t>());
  for (size_t k = 0; k < 2; ++k) {
    const auto& offs = d.image(k)["dataoffsets"];
    const auto& counts = d.image(k)["databytecounts"];
    for (size_t i = 0; i < offs.size(); ++i) {
      const uint64_t off = offs[i], n = counts[i];
      EXPECT_EQ(le32(bytes, off - 4), n);
      EXPECT_EQ(std::memcmp(bytes.data() + off + n, bytes.data() + off + n - 4, 4), 0);
      if (i + 1 < offs.size()) EXPECT_EQ(offs[i + 1].get<uint64_t>(), off + n + 8);
    }
  }
  // The overview is the 2 x 2 mean of the full image (ignoring the nodata 7).
  const auto ovr = d.raw(1);
  const auto* full16 = r.data.get_if<uint16_t>();
  for (size_t y : {0u, 17u, 499u}) {
    for (size_t x : {0u, 250u, 499u}) {
      double sum = 0;
      int n = 0;
      for (size_t dy = 0; dy < 2; ++dy)
        for (size_t dx = 0; dx < 2; ++dx) {
          const double v = (*full16)[(2 * y + dy) * 1000 + 2 * x + dx];
          if (v != 7) sum += v, ++n;
        }
      uint16_t got;
      std::memcpy(&got, ovr.data() + 2 * (y * 500 + x), 2);
      EXPECT_EQ(got, n ? std::round(sum / n) : 7) << x << "," << y;
    }
  }
}

TEST_F(TifffileCheck, BigTiffOnRequestAndPlainLayoutShapes) {
  Raster r = make_raster(DataType::F32, 300, 10, 3);
  struct Case {
    const char* label;
    GtiffWriteOptions o;
    bool bigtiff;
    size_t first_ifd;
    int images;
  };
  GtiffWriteOptions big_cog;
  big_cog.cog = true, big_cog.bigtiff = true, big_cog.tile_size = 128;
  GtiffWriteOptions big_plain;
  big_plain.bigtiff = true;
  GtiffWriteOptions plain;
  const Case cases[] = {{"bigtiff cog", big_cog, true, 200, 3}, {"bigtiff plain", big_plain, true, 16, 1},
                        {"classic plain", plain, false, 8, 1}};
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    paths.push_back(dir_ + "/" + c.label + ".tif");
    ASSERT_TRUE(gorvex::gtiff_write::write(r, paths.back(), c.o).ok());
  }
  ASSERT_TRUE(dump_all(paths));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    auto d = load(paths[i]);
    EXPECT_EQ(d.info["bigtiff"].get<bool>(), cases[i].bigtiff);
    EXPECT_EQ(d.info["images"].size(), size_t(cases[i].images));
    EXPECT_EQ(d.image(0)["offset"].get<uint64_t>(), cases[i].first_ifd);
    const auto raw = d.raw(0);
    ASSERT_EQ(raw.size(), r.data.byte_len());
    EXPECT_EQ(std::memcmp(raw.data(), r.data.bytes(), raw.size()), 0);
    // Three float bands: BlackIsZero with two unspecified extra samples.
    EXPECT_EQ(d.tag(0, 262), 1);
    EXPECT_EQ(d.tag(0, 338), nlohmann::json({0, 0}));
  }
  // Strips of 3 x 4-byte x 300 = 3600 bytes a row: 18 rows, here the whole height.
  EXPECT_EQ(load(paths[2]).tag(0, 278), 10);
}

// write encodes the full-resolution chunks batch by batch as it writes them
// and puts the head in last; the file must be the very bytes encode lays out
// with every chunk in memory, over more chunks than one batch holds, in
// every layout (COG, tiles, strips, BigTIFF, one chunk with its offset inline).
TEST(GtiffWrite, StreamedFileIsTheBytesOfTheWholeLayout) {
  gorvex_test::TempDir dir("gtiff-stream");
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* label;
    size_t cols, rows, bands;
    bool cog, bigtiff;
    std::optional<uint32_t> tile;
    Compression compression;
  };
  const Case cases[] = {
      {"cog of 169 tiles, deflate", 200, 200, 1, true, false, 16, Compression::Deflate},
      {"cog bigtiff, zstd, 2 bands", 150, 130, 2, true, true, 16, Compression::Zstd},
      {"plain tiles, lzw", 300, 100, 1, false, false, 16, Compression::Lzw},
      {"plain strips, none", 90, 400, 3, false, false, std::nullopt, Compression::None},
      {"one tile", 10, 10, 1, false, false, 16, Compression::Deflate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Raster r = make_raster(DataType::I16, c.cols, c.rows, c.bands);
    GtiffWriteOptions o;
    o.cog = c.cog;
    o.bigtiff = c.bigtiff;
    o.tile_size = c.tile;
    o.compression = c.compression;
    auto whole = gorvex::gtiff_write::encode(r, o);
    ASSERT_TRUE(whole.ok()) << whole.error().text();
    const std::string path = dir.path() + "/out.tif";
    ASSERT_TRUE(gorvex::gtiff_write::write(r, path, o).ok());
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(written.size(), whole->size());
    EXPECT_TRUE(written == *whole);
  }
}

}  // namespace

namespace {

// Rows [y0, y0 + n) of every band of `r`, band-sequential, as a reader
// gives them.
RasterData cut_rows(const Raster& r, size_t y0, size_t n) {
  RasterData out = RasterData::new_filled(r.data_type, n * r.cols * r.bands, 0.0);
  for (size_t b = 0; b < r.bands; ++b)
    for (size_t i = 0; i < n * r.cols; ++i)
      out.set_f64(b * n * r.cols + i, r.data.get_f64((b * r.rows + y0) * r.cols + i));
  return out;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Leaves in `dir` other than `keep` (temporary siblings a write left behind).
std::vector<std::string> other_entries(const std::string& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

// The overviews are made while the rows go past, a tile row of each level
// at a time, and a header written through a row reader never holds the
// whole raster: the file must still be the bytes encode lays out from the
// whole raster with every level in memory, over pyramids whose levels have
// odd sides (the last row or column of a block alone), nodata, NaN, the
// nearest reduction and several bands, and for plain tiles and strips.
TEST(GtiffWrite, RowReaderAndStreamedOverviewsGiveTheBytesOfTheWholeRaster) {
  gorvex_test::TempDir dir("gtiff-rows");
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* label;
    DataType type;
    size_t cols, rows, bands;
    bool cog;
    std::optional<uint32_t> tile;
    std::optional<double> nodata;
    bool nearest = false;
    bool nan = false;
  };
  const Case cases[] = {
      {"cog of 5 levels with odd sides", DataType::U8, 333, 517, 1, true, 32, std::nullopt},
      {"cog, 3 bands uint16, nodata", DataType::U16, 201, 97, 3, true, 16, 0.0},
      {"cog, float32 with NaN", DataType::F32, 130, 261, 1, true, 16, std::nullopt, false, true},
      {"cog, nearest, int16", DataType::I16, 150, 151, 2, true, 16, std::nullopt, true},
      {"cog of one tile", DataType::U8, 20, 9, 1, true, 32, std::nullopt},
      {"plain tiles", DataType::I16, 300, 100, 1, false, 16, std::nullopt},
      {"plain strips, two batches", DataType::U16, 2000, 400, 3, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Raster r = make_raster(c.type, c.cols, c.rows, c.bands);
    if (c.nan)
      for (size_t i = 0; i < r.data.len(); i += 7) r.data.set_f64(i, std::nan(""));
    GtiffWriteOptions o;
    o.cog = c.cog;
    o.tile_size = c.tile;
    o.compression = Compression::Deflate;
    o.nodata = c.nodata;
    o.nearest = c.nearest;
    auto whole = gorvex::gtiff_write::encode(r, o);
    ASSERT_TRUE(whole.ok()) << whole.error().text();

    const std::string path = dir.path() + "/out.tif";
    ASSERT_TRUE(gorvex::gtiff_write::write(r, path, o).ok());
    EXPECT_TRUE(file_bytes(path) == *whole) << "written from the raster's samples";

    size_t most = 0;
    const gorvex::gtiff_write::RowReader rows = [&](size_t y0, size_t n, RasterData& out) -> gorvex::Result<void> {
      EXPECT_LE(y0 + n, r.rows);
      most = std::max(most, n);
      out = cut_rows(r, y0, n);
      return {};
    };
    Raster header = r;
    header.data = RasterData::new_filled(r.data_type, 0, 0.0);
    ASSERT_TRUE(gorvex::gtiff_write::write_rows(header, rows, path, o).ok());
    EXPECT_TRUE(file_bytes(path) == *whole) << "written from a row reader";
    if (c.rows > 200) EXPECT_LT(most, c.rows) << "the whole raster read at once";
    EXPECT_TRUE(other_entries(dir.path(), "out.tif").empty());
  }
}

// A reader that fails part way (a damaged tile of the source) fails the
// write with its error; the file already at the path is left as it was and
// no temporary file stays behind, on the first read or the last of a COG
// and part way through plain tiles (read as they are written).
TEST(GtiffWrite, RowReaderFailureLeavesTheOldFileAndNoTemporaries) {
  gorvex_test::TempDir dir("gtiff-rows-fail");
  ASSERT_FALSE(dir.path().empty());
  const Raster r = make_raster(DataType::U8, 300, 300, 1);
  Raster header = r;
  header.data = RasterData::new_filled(r.data_type, 0, 0.0);
  const std::string path = dir.path() + "/out.tif";
  struct Case {
    bool cog;
    size_t fail_at;
  };
  for (const Case c : {Case{true, 0}, Case{true, 4}, Case{false, 1}}) {
    SCOPED_TRACE(std::to_string(c.cog) + " " + std::to_string(c.fail_at));
    GtiffWriteOptions o;
    o.cog = c.cog;
    o.tile_size = 32;
    o.compression = Compression::Deflate;
    {
      std::ofstream old(path, std::ios::binary);
      old << "old";
    }
    size_t calls = 0;
    const gorvex::gtiff_write::RowReader rows = [&](size_t y0, size_t n, RasterData& out) -> gorvex::Result<void> {
      if (calls++ == c.fail_at) return kxbase::Err(Error::invalid_data("tile 7 is damaged"));
      out = cut_rows(r, y0, n);
      return {};
    };
    auto w = gorvex::gtiff_write::write_rows(header, rows, path, o);
    ASSERT_FALSE(w.ok());
    EXPECT_GT(calls, c.fail_at);
    EXPECT_NE(w.error().text().find("tile 7 is damaged"), std::string::npos);
    EXPECT_EQ(file_bytes(path), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_TRUE(other_entries(dir.path(), "out.tif").empty());
  }
}

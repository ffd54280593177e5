#include "core/geotiff/windowed_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/cog/cut.h"
#include "core/geotiff/gtiff_write.h"
#include "core/geotiff/read_geotiff.h"
#include "core/lazy/lazy_raster.h"
#include "tests/cpp/core/geotiff/tiff_builder.h"
#include "tests/cpp/core/geotiff/tiff_test_support.h"
#include "support/oracle_skip.h"

namespace {

using gorvex::Error;
using gorvex::cog::Window;
using gorvex::geotiff::TiffRaster;
using gorvex::lazy::LazyRaster;
using gorvex::lazy::ReadOptions;

using tifftest::Fixture;

// The tifffile fixtures of the eager reader's tests: every layout, codec,
// predictor, byte order and sample type.
class WindowedTifffile : public tifftest::TifffileSuite<WindowedTifffile> {
 public:
  static constexpr const char* kPrefix = "tiff-window";
};

std::vector<Window> windows_of(uint64_t cols, uint64_t rows) {
  return {
      {0, 0, cols, rows},                                   // everything
      {0, 0, 1, 1},                                         // first pixel
      {cols - 1, rows - 1, 1, 1},                           // last pixel
      {cols / 3, rows / 4, cols - cols / 3, rows - rows / 4},  // to the right and bottom edges
      {cols / 5, rows / 5, std::max<uint64_t>(1, cols / 2), std::max<uint64_t>(1, rows / 2)},  // interior
  };
}

std::vector<std::vector<uint64_t>> band_lists(uint64_t n) {
  std::vector<std::vector<uint64_t>> out;
  std::vector<uint64_t> all, reversed;
  for (uint64_t b = 1; b <= n; ++b) all.push_back(b);
  reversed.assign(all.rbegin(), all.rend());
  out.push_back(all);
  out.push_back(reversed);
  out.push_back({n, n});  // the same band twice
  return out;
}

TEST_F(WindowedTifffile, WindowsOfEveryFixtureEqualSlicesOfTheEagerRead) {
  const auto files = manifest();
  ASSERT_GT(files.size(), 20u);
  for (const auto& fx : files) {
    SCOPED_TRACE(fx.name);
    const std::string path = dir_ + "/" + fx.name + ".tif";
    auto eager = gorvex::geotiff::read_geotiff(path);
    if (!eager.ok()) continue;  // files the eager reader refuses have their own tests
    const kxraster::Raster& whole = eager->raster;
    auto file = gorvex::file_source(path);
    ASSERT_TRUE(file.ok());
    const std::shared_ptr<const gorvex::ByteSource> sources[] = {
        file.value(), gorvex::memory_source(tifftest::read_bytes(path))};
    for (const auto& src : sources) {
      auto opened = TiffRaster::open(src);
      ASSERT_TRUE(opened.ok()) << opened.error();
      TiffRaster t = std::move(opened).value();
      ASSERT_EQ(t.samples(), whole.bands);
      ASSERT_EQ(t.sample_type(), whole.data_type);
      for (bool parallel : {true, false}) {
        t.set_parallel(parallel);
        for (const Window& w : windows_of(whole.cols, whole.rows)) {
          for (const auto& bands : band_lists(whole.bands)) {
            auto got = t.read(0, w, bands);
            ASSERT_TRUE(got.ok()) << got.error();
            EXPECT_TRUE(got.value() == gorvex::cog::cut(whole, w, bands))
                << "window " << w.x << "," << w.y << " " << w.width << "x" << w.height << " bands " << bands.size();
          }
        }
      }
    }
  }
}

// A multi-band COG made by our writer, its overview pages decoded by tifffile.
class WindowedCog : public ::testing::Test {
 protected:
  static kxraster::Raster make_raster(kxraster::DataType type) {
    kxraster::RasterConfig c;
    c.cols = 300;
    c.rows = 170;
    c.bands = 3;
    c.data_type = type;
    c.x_min = 100;
    c.y_min = 500 - 170 * 2.0;
    c.cell_size = 2;
    std::vector<double> v(c.cols * c.rows * c.bands);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 7919) % 251);
    return kxraster::Raster::from_data_native(c, kxraster::RasterData::from_f64_vec(type, std::move(v))).value();
  }
};

TEST_F(WindowedCog, OverviewWindowsEqualTheOverviewPagesTifffileDecodes) {
  if (!tifftest::have_tifffile()) GORVEX_ORACLE_SKIP() << "python3 with tifffile and numpy is not installed";
  const std::string dir = tifftest::temp_dir("cog-window");
  struct Case {
    const char* label;
    gorvex::gtiff_write::Compression compression;
    uint32_t tile;
    kxraster::DataType type;
  };
  const Case cases[] = {
      {"deflate_u16_t64", gorvex::gtiff_write::Compression::Deflate, 64, kxraster::DataType::U16},
      {"zstd_f32_t32", gorvex::gtiff_write::Compression::Zstd, 32, kxraster::DataType::F32},
      {"lzw_u8_t16", gorvex::gtiff_write::Compression::Lzw, 16, kxraster::DataType::U8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const kxraster::Raster raster = make_raster(c.type);
    gorvex::gtiff_write::GtiffWriteOptions opt;
    opt.cog = true;
    opt.tile_size = c.tile;
    opt.compression = c.compression;
    const std::string path = dir + "/" + c.label + ".tif";
    ASSERT_TRUE(gorvex::gtiff_write::write(raster, path, opt).ok());
    const std::string dump = path + ".dump";
    ASSERT_TRUE(tifftest::run({"python3", tifftest::script(), "dump", path}));
    auto src = gorvex::file_source(path);
    ASSERT_TRUE(src.ok());
    auto t = TiffRaster::open(src.value());
    ASSERT_TRUE(t.ok()) << t.error();
    const auto& levels = t->levels();
    ASSERT_GE(levels.size(), 2u);
    for (size_t i = 1; i < levels.size(); ++i) {
      EXPECT_LT(levels[i].width, levels[i - 1].width);
      EXPECT_EQ(levels[i].ifd, i);  // our writer stores overviews largest first
    }
    for (size_t lv = 0; lv < levels.size(); ++lv) {
      SCOPED_TRACE(lv);
      const auto& L = levels[lv];
      // The whole page as tifffile decodes it, as a raster to cut from.
      const auto raw = tifftest::read_bytes(dump + "." + std::to_string(L.ifd) + ".raw");
      kxraster::RasterConfig rc;
      rc.cols = L.width;
      rc.rows = L.height;
      rc.bands = 3;
      rc.data_type = c.type;
      ASSERT_EQ(raw.size(), L.width * L.height * 3 * c.type.size_bytes());
      kxraster::RasterData data = kxraster::RasterData::new_filled(c.type, L.width * L.height * 3, 0);
      data.visit([&](auto& vec) { std::memcpy(vec.data(), raw.data(), raw.size()); });
      kxraster::Raster page = kxraster::Raster::from_data_native(rc, std::move(data)).value();
      if (lv == 0) ASSERT_TRUE(page.data == raster.data);
      for (const Window& w : windows_of(L.width, L.height)) {
        for (const auto& bands : band_lists(3)) {
          auto got = t->read(lv, w, bands);
          ASSERT_TRUE(got.ok()) << got.error();
          EXPECT_TRUE(got.value() == gorvex::cog::cut(page, w, bands));
        }
      }
    }
  }
}

TEST_F(WindowedCog, LazyRasterGeoreferencesWindowsAndOverviews) {
  const kxraster::Raster raster = make_raster(kxraster::DataType::U8);
  gorvex::gtiff_write::GtiffWriteOptions opt;
  opt.cog = true;
  opt.tile_size = 32;
  opt.compression = gorvex::gtiff_write::Compression::Deflate;
  auto bytes = gorvex::gtiff_write::encode(raster, opt);
  ASSERT_TRUE(bytes.ok());
  auto lazy = LazyRaster::from_tiff_bytes(std::move(bytes).value());
  ASSERT_TRUE(lazy.ok() && lazy->has_value());
  LazyRaster& r = **lazy;
  const auto ovs = r.overviews();
  ASSERT_GE(ovs.size(), 2u);
  EXPECT_EQ(ovs[0], std::make_pair(uint64_t{150}, uint64_t{85}));
  EXPECT_EQ(ovs[1], std::make_pair(uint64_t{75}, uint64_t{42}));
  auto past = r.level_size(ovs.size());
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), "no overview " + std::to_string(ovs.size()) + ": the raster has " +
                                     std::to_string(ovs.size()) + " overview(s)");

  // The window (10, 20, 5, 5) of a level with transform (100, 2, 0, 500, 0, -2).
  auto w = r.read_window({10, 20, 5, 5}, {});
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_DOUBLE_EQ(w->raster.x_min, 120);
  EXPECT_DOUBLE_EQ(w->raster.y_min, 450);
  EXPECT_DOUBLE_EQ(w->raster.cell_size_x, 2);
  EXPECT_DOUBLE_EQ(w->raster.cell_size_y, 2);
  EXPECT_TRUE(w->raster.metadata.empty());
  EXPECT_FALSE(w->nodata_set);
  EXPECT_EQ(w->raster.nodata, -9999);

  // Overview 1 (75 x 42 of 300 x 170): pixel sizes scaled by 4 and 170/42.
  auto gt = r.level_geo_transform(1);
  ASSERT_TRUE(gt.ok());
  EXPECT_DOUBLE_EQ((*gt)[0], 100);
  EXPECT_DOUBLE_EQ((*gt)[3], 500);
  EXPECT_DOUBLE_EQ((*gt)[1], 2.0 * (300.0 / 75.0));
  EXPECT_DOUBLE_EQ((*gt)[5], -2.0 * (170.0 / 42.0));

  // The whole raster through read() is the raster written.
  auto all = r.read();
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->raster.data == raster.data);
  EXPECT_EQ(all->raster.bands, 3u);
}

}  // namespace

namespace {

// A 32 x 16 image in two 16 x 16 tiles, the first sparse, followed by a mask,
// a reduced-resolution image of another band count and a true overview.
std::vector<uint8_t> sparse_file(bool with_nodata) {
  auto build = [&](uint32_t data_at) {
    tifftest::TiffBuilder b(true, false);
    auto image = [&](uint32_t w, uint32_t h, uint16_t spp, std::optional<uint32_t> kind,
                     std::vector<uint32_t> offsets, std::vector<uint32_t> counts) {
      std::vector<tifftest::TiffBuilder::Entry> e;
      if (kind) e.push_back(b.long_tag(254, {*kind}));
      e.push_back(b.long_tag(256, {w}));
      e.push_back(b.long_tag(257, {h}));
      e.push_back(b.short_tag(258, std::vector<uint16_t>(spp, 8)));
      e.push_back(b.short_tag(259, {1}));
      e.push_back(b.short_tag(262, {1}));
      e.push_back(b.short_tag(277, {spp}));
      e.push_back(b.short_tag(322, {16}));
      e.push_back(b.short_tag(323, {16}));
      e.push_back(b.long_tag(324, offsets));
      e.push_back(b.long_tag(325, counts));
      return e;
    };
    auto first = image(32, 16, 1, std::nullopt, {0, data_at}, {0, 256});
    if (with_nodata) first.push_back(b.ascii_tag(42113, "5"));
    b.add_directory(first);
    b.add_directory(image(32, 16, 1, 4, {0, data_at}, {0, 256}));           // a mask
    b.add_directory(image(16, 8, 2, 1, {data_at + 256}, {512}));            // two bands
    b.add_directory(image(16, 8, 1, 1, {data_at + 768}, {256}));            // the overview
    return b.build();
  };
  const auto probe = build(0);
  auto bytes = build(static_cast<uint32_t>(probe.size()));
  bytes.insert(bytes.end(), 256, 9);
  bytes.insert(bytes.end(), 512, 1);
  bytes.insert(bytes.end(), 256, 3);
  return bytes;
}

TEST(WindowedReader, SparseTilesReadAsNodataOrZeroAndOnlyTrueOverviewsAreLevels) {
  for (bool with_nodata : {false, true}) {
    SCOPED_TRACE(with_nodata);
    auto lazy = LazyRaster::from_tiff_bytes(sparse_file(with_nodata));
    ASSERT_TRUE(lazy.ok()) << lazy.error();
    ASSERT_TRUE(lazy->has_value());
    LazyRaster& r = **lazy;
    ASSERT_EQ(r.overviews(), (std::vector<std::pair<uint64_t, uint64_t>>{{16, 8}}));
    auto w = r.read_window({14, 3, 4, 1}, {});
    ASSERT_TRUE(w.ok()) << w.error();
    const double fill = with_nodata ? 5 : 0;
    EXPECT_EQ(w->raster.data.to_f64_vec(), (std::vector<double>{fill, fill, 9, 9}));
    EXPECT_EQ(w->nodata_set, with_nodata);
    EXPECT_EQ(w->raster.nodata, with_nodata ? 5 : -9999);
    // Without a geotransform: x from the column, y_max at the image height.
    EXPECT_DOUBLE_EQ(w->raster.x_min, 14);
    EXPECT_DOUBLE_EQ(w->raster.y_max(), 13);
    auto ov = r.read_window({0, 0, 16, 8}, {0, {}});
    ASSERT_TRUE(ov.ok()) << ov.error();
    EXPECT_EQ(ov->raster.data.to_f64_vec(), std::vector<double>(128, 3));
  }
}

}  // namespace

namespace {

// Truncated and byte-flipped COGs open and read to a result or a clean error:
// never a crash, a hang or an unbounded allocation.
TEST(WindowedReader, MutatedFilesFailCleanly) {
  kxraster::RasterConfig c;
  c.cols = 90;
  c.rows = 70;
  c.bands = 2;
  c.data_type = kxraster::DataType::I16;
  std::vector<double> v(c.cols * c.rows * c.bands);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 37) % 1000);
  const auto raster =
      kxraster::Raster::from_data_native(c, kxraster::RasterData::from_f64_vec(c.data_type, std::move(v))).value();
  gorvex::gtiff_write::GtiffWriteOptions opt;
  opt.cog = true;
  opt.tile_size = 16;
  opt.compression = gorvex::gtiff_write::Compression::Deflate;
  const auto good = gorvex::gtiff_write::encode(raster, opt).value();
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  size_t opened = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = good;
    if (round % 3 == 0) {
      bytes.resize(next() % bytes.size());
    } else {
      // Flips in the first kilobyte (header, directories, tag values) mostly.
      const size_t span = round % 3 == 1 ? std::min<size_t>(1024, bytes.size()) : bytes.size();
      for (int k = 0; k < 4; ++k) bytes[next() % span] ^= static_cast<uint8_t>(1u << (next() % 8));
    }
    auto lazy = LazyRaster::from_tiff_bytes(std::move(bytes));
    if (!lazy.ok() || !lazy->has_value()) continue;
    ++opened;
    LazyRaster& r = **lazy;
    auto size = r.level_size(std::nullopt);
    ASSERT_TRUE(size.ok());
    const uint64_t w = std::min<uint64_t>(size->first, 64), h = std::min<uint64_t>(size->second, 64);
    (void)r.read_window({0, 0, w, h}, {});
    for (size_t k = 0; k < r.overviews().size(); ++k) (void)r.read_window({0, 0, 1, 1}, {k, {}});
  }
  EXPECT_GT(opened, 50u);
}

}  // namespace

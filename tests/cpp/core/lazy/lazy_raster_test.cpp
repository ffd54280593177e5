#include "core/lazy/lazy_raster.h"

#include <gtest/gtest.h>

#include "core/cog/cut.h"
#include "core/pixel.h"
#include "tests/cpp/core/geotiff/tiff_test_support.h"

namespace {

using gorvex::Error;
using gorvex::cog::Window;
using gorvex::lazy::LazyRaster;
using gorvex::lazy::ReadOptions;

TEST(LazyRaster, ValidationMessagesInTheOrderOverviewWindowBands) {
  kxraster::RasterConfig c;
  c.cols = 4;
  c.rows = 3;
  c.bands = 3;
  c.data_type = kxraster::DataType::I16;
  c.metadata = {{"k", "v"}};
  std::vector<double> v(36);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  auto raster = kxraster::Raster::from_data_native(c, kxraster::RasterData::from_f64_vec(c.data_type, std::move(v)));
  ASSERT_TRUE(raster.ok());
  LazyRaster r = LazyRaster::from_dataset(gorvex::RasterDataset{std::move(raster).value(), true});
  struct Case {
    Window w;
    ReadOptions o;
    const char* message;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, {0, {}}, "no overview 0: the raster has 0 overview(s)"},
      {{0, 0, 0, 10}, {std::nullopt, {0}}, "window 0x10 at (0, 0) is outside the 4x3 image"},
      {{1, 0, 4, 1}, {}, "window 4x1 at (1, 0) is outside the 4x3 image"},
      {{0, 1, 1, 3}, {}, "window 1x3 at (0, 1) is outside the 4x3 image"},
      {{UINT64_MAX, 0, 2, 1}, {}, "window 2x1 at (18446744073709551615, 0) is outside the 4x3 image"},
      {{0, 0, 1, 1}, {std::nullopt, {0}}, "no band 0: the raster has 3 band(s)"},
      {{0, 0, 1, 1}, {std::nullopt, {1, 4}}, "no band 4: the raster has 3 band(s)"},
  };
  for (const Case& k : cases) {
    auto got = r.read_window(k.w, k.o);
    ASSERT_FALSE(got.ok()) << k.message;
    EXPECT_EQ(got.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(got.error().text(), k.message);
  }
  // Edges are inclusive; bands [2, 2] give the second band twice; the
  // dataset's metadata goes with every window.
  auto ok = r.read_window({3, 2, 1, 1}, {std::nullopt, {2, 2}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->raster.data.to_f64_vec(), (std::vector<double>{23, 23}));
  EXPECT_EQ(ok->raster.metadata, (kxraster::Metadata{{"k", "v"}}));
  EXPECT_TRUE(ok->nodata_set);
}

// A rotated grid's window is placed by the full affine (its origin moved by
// both the column and the row steps), never by edges and cell sizes; the
// in-memory window read and the lazy one agree, and band selection keeps the
// terms.
TEST(LazyRaster, RotatedWindowsCarryTheWindowsAffine) {
  kxraster::RasterConfig c;
  c.cols = 5;
  c.rows = 4;
  c.bands = 2;
  c.data_type = kxraster::DataType::U8;
  std::vector<double> v(40);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  auto raster = kxraster::Raster::from_data_native(c, kxraster::RasterData::from_f64_vec(c.data_type, std::move(v)));
  ASSERT_TRUE(raster.ok());
  kxraster::Raster r = std::move(raster).value();
  // Origin (100, 200); terms of mixed signs, including a negative x step.
  const std::array<double, 6> g{100, -1.5, 3.25, 200, 2.5, 0.75};
  r.set_geotransform(g);
  ASSERT_TRUE(r.is_rotated());
  EXPECT_EQ(r.geotransform(), g);
  struct Case {
    Window w;
    std::vector<uint64_t> bands;
    std::array<double, 6> expected;
    std::vector<double> values;
  };
  const Case cases[] = {
      {{0, 0, 5, 4}, {}, g, {}},
      {{2, 1, 2, 2}, {2}, {100 + 2 * -1.5 + 1 * 3.25, -1.5, 3.25, 200 + 2 * 2.5 + 1 * 0.75, 2.5, 0.75},
       {27, 28, 32, 33}},
      {{4, 3, 1, 1}, {1, 2}, {100 + 4 * -1.5 + 3 * 3.25, -1.5, 3.25, 200 + 4 * 2.5 + 3 * 0.75, 2.5, 0.75}, {19, 39}},
  };
  LazyRaster lazy = LazyRaster::from_dataset(gorvex::RasterDataset{r, false});
  auto whole = lazy.level_geo_transform(std::nullopt);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value(), g);
  EXPECT_FALSE(lazy.north_up_header().has_value());
  for (const Case& k : cases) {
    auto mem = gorvex::pixel::read_window(r, {k.w.x, k.w.y, k.w.width, k.w.height}, k.bands);
    ASSERT_TRUE(mem.ok()) << mem.error();
    EXPECT_EQ(mem->geotransform(), k.expected);
    auto read = lazy.read_window(k.w, {std::nullopt, k.bands});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->raster.geotransform(), k.expected);
    EXPECT_TRUE(read->raster.data == mem->data);
    if (!k.values.empty()) EXPECT_EQ(mem->data.to_f64_vec(), k.values);
  }
  auto refused = gorvex::pixel::require_north_up(r, "warp");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(refused.error().text(), "warp works on north-up rasters only: this raster's geotransform is rotated");
}

TEST(WindowCut, BandOrderWholeRasterAndLastPixel) {
  kxraster::RasterConfig c;
  c.cols = 3;
  c.rows = 2;
  c.bands = 3;
  c.data_type = kxraster::DataType::U8;
  std::vector<double> v(18);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  const auto r =
      kxraster::Raster::from_data_native(c, kxraster::RasterData::from_f64_vec(c.data_type, std::move(v))).value();
  const std::vector<uint64_t> b21{2, 1}, all{1, 2, 3}, b31{3, 1};
  EXPECT_EQ(gorvex::cog::cut(r, {1, 0, 2, 2}, b21).to_f64_vec(), (std::vector<double>{7, 8, 10, 11, 1, 2, 4, 5}));
  EXPECT_TRUE(gorvex::cog::cut(r, {0, 0, 3, 2}, all) == r.data);
  EXPECT_EQ(gorvex::cog::cut(r, {2, 1, 1, 1}, b31).to_f64_vec(), (std::vector<double>{17, 5}));
}

TEST(LazyRaster, PathsThatAreNoTiffFallThroughToTheEagerReader) {
  const std::string dir = tifftest::temp_dir("lazy-open");
  // A directory and a missing file are not TIFFs; the eager reader reports them.
  for (const std::string& p : {dir, dir + "/missing.tif"}) {
    auto t = LazyRaster::open_tiff(p);
    ASSERT_TRUE(t.ok());
    EXPECT_FALSE(t->has_value());
    EXPECT_FALSE(LazyRaster::open(p).ok());
  }
  // Bytes that are not a TIFF give nothing.
  auto none = LazyRaster::from_tiff_bytes({'P', 'K', 3, 4, 0, 0, 0, 0});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

}  // namespace

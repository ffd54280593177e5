#include "core/lazy/lazy_raster.h"

#include <gtest/gtest.h>

#include "core/cog/cut.h"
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
  // Edges are inclusive; bands [2, 2] give the second band twice; no metadata.
  auto ok = r.read_window({3, 2, 1, 1}, {std::nullopt, {2, 2}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->raster.data.to_f64_vec(), (std::vector<double>{23, 23}));
  EXPECT_TRUE(ok->raster.metadata.empty());
  EXPECT_TRUE(ok->nodata_set);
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

#include "core/drivers/nodata.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/pixel.h"
#include "support/temp_dir.h"

namespace gorvex::drivers::nodata {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using formats::RasterDriver;
using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterData;

class Nodata : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(gorvex_test::process_temp_dir()) / ("nodata_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  static Raster grid(RasterData data) {
    Raster r;
    r.cols = data.len();
    r.rows = 1;
    r.data_type = data.data_type();
    r.data = std::move(data);
    r.nodata = -1;
    return r;
  }
  fs::path dir_;
};

TEST_F(Nodata, DriverRules) {
  struct Case { RasterDriver driver; bool declared; double nodata; };
  for (const Case& c : {Case{RasterDriver::GTiff, true, -1}, Case{RasterDriver::PNG, false, -1},
                        Case{RasterDriver::JPEG, false, -1}, Case{RasterDriver::XYZ, false, -1},
                        Case{RasterDriver::GPKG, false, -1}, Case{RasterDriver::DTED, true, -32767},
                        Case{RasterDriver::ENVI, true, -1}}) {
    RasterDataset ds = finish(grid(RasterData(std::vector<int16_t>{1, 2})), path("x.dat"), c.driver);
    EXPECT_EQ(ds.nodata_set, c.declared) << formats::name(c.driver);
    EXPECT_EQ(ds.raster.nodata, c.nodata) << formats::name(c.driver);
    EXPECT_EQ(ds.driver, c.driver);
  }
}

TEST_F(Nodata, PcRasterNanCellsBecomeLowestFloatInPlace) {
  Raster r = grid(RasterData(std::vector<float>{1.0f, NAN, 3.0f}));
  const float* before = r.data.get_if<float>()->data();
  RasterDataset ds = finish(std::move(r), path("m.map"), RasterDriver::PCRaster);
  EXPECT_TRUE(ds.nodata_set);
  EXPECT_EQ(ds.raster.nodata, -3.4028234663852886e38);
  EXPECT_EQ(*ds.raster.data.get_if<float>(), (std::vector<float>{1.0f, -3.4028235e38f, 3.0f}));
  EXPECT_EQ(ds.raster.data.get_if<float>()->data(), before);  // no copy
}

TEST_F(Nodata, IdrisiFlagDefinitionDecides) {
  put("a.rst", "");
  put("a.rdc", "file format : IDRISI Raster A.1\r\nFlag Def'n  : background\r\nFLAG VALUE  : -9999\r\n");
  RasterDataset a = finish(grid(RasterData(std::vector<uint8_t>{1})), path("a.rst"), RasterDriver::RST);
  EXPECT_TRUE(a.nodata_set);
  EXPECT_EQ(a.raster.nodata, -9999);

  put("b.rst", "");
  put("b.RDC", "flag def'n : none\nflag value : -9999\n");
  RasterDataset b = finish(grid(RasterData(std::vector<uint8_t>{1})), path("b.rst"), RasterDriver::RST);
  EXPECT_FALSE(b.nodata_set);
  EXPECT_EQ(b.raster.nodata, -1);

  put("c.rst", "");
  put("c.rdc", "flag def'n : missing data\nflag value : \xFF\n");  // not UTF-8: missing
  EXPECT_FALSE(finish(grid(RasterData(std::vector<uint8_t>{1})), path("c.rst"), RasterDriver::RST).nodata_set);
  EXPECT_FALSE(finish(grid(RasterData(std::vector<uint8_t>{1})), path("none.rst"), RasterDriver::RST).nodata_set);
  EXPECT_EQ(rst_flag("Flag Value: 5 \nflag value: 6", "flag value"), "5");
  EXPECT_EQ(rst_flag("x: 1", "flag value"), std::nullopt);
}

TEST_F(Nodata, ErdasImagineMarkerAndPeString) {
  const std::string wkt = R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,298.257223563]]])";
  put("a.img", "EHFA_HEADER_TAG\0junk"s + wkt + "\0Eimg_NonInitializedValue\0"s);
  RasterDataset ds = finish(grid(RasterData(std::vector<uint8_t>{1})), path("a.img"), RasterDriver::HFA);
  EXPECT_TRUE(ds.nodata_set);
  EXPECT_EQ(ds.raster.crs.wkt, wkt);
  EXPECT_EQ(ds.raster.crs.epsg, 4326u);  // the ESRI name

  put("b.img", "PROJCS[\"x\",GEOGCS[\0]]"s + "Eimg_NonInitializedValue");
  RasterDataset b = finish(grid(RasterData(std::vector<uint8_t>{1})), path("b.img"), RasterDriver::HFA);
  EXPECT_FALSE(b.nodata_set);  // the marker needs its terminating zero byte
  EXPECT_TRUE(b.raster.crs.is_empty());  // a zero byte inside the text
  EXPECT_FALSE(finish(grid(RasterData(std::vector<uint8_t>{1})), path("gone.img"), RasterDriver::HFA).nodata_set);
}

TEST_F(Nodata, PamFillsOnlyWhatTheFormatLeftUnset) {
  put("p.png", "");
  put("p.png.aux.xml",
      "<PAMDataset><SRS>GEOGCS[\"WGS 84\",AUTHORITY[\"EPSG\",\"4326\"]]</SRS>"
      "<GeoTransform>100, 2, 0, 50, 0, -2</GeoTransform>"
      "<PAMRasterBand band=\"1\"><NoDataValue>0</NoDataValue></PAMRasterBand></PAMDataset>");
  Raster r = grid(RasterData(std::vector<uint8_t>{1, 2, 3}));
  r.rows = 1;
  RasterDataset ds = finish(r, path("p.png"), RasterDriver::PNG);
  EXPECT_TRUE(ds.nodata_set);
  EXPECT_EQ(ds.raster.nodata, 0);
  EXPECT_EQ(ds.raster.crs.epsg, 4326u);
  EXPECT_EQ(ds.raster.x_min, 100);
  EXPECT_EQ(ds.raster.cell_size_y, 2);
  EXPECT_EQ(ds.raster.y_min, 48);

  // A declared nodata and an existing CRS are kept; a rotated transform is
  // taken whole, as the reference reader takes it.
  put("q.tif.aux.xml",
      "<PAMDataset><SRS>EPSG:3857</SRS><GeoTransform>1, 2, 0.5, 3, 0, -2</GeoTransform>"
      "<NoDataValue>0</NoDataValue></PAMDataset>");
  Raster q = grid(RasterData(std::vector<uint8_t>{1}));
  q.crs.epsg = 32633;
  RasterDataset qd = finish(q, path("q.tif"), RasterDriver::GTiff);
  EXPECT_EQ(qd.raster.nodata, -1);
  EXPECT_EQ(qd.raster.crs.epsg, 32633u);
  const std::array<double, 6> rotated{1, 2, 0.5, 3, 0, -2};
  EXPECT_EQ(qd.raster.geotransform(), rotated);
}

TEST(Pixel, TakesFittingSamplesWithoutCopyAndConvertsTheRest) {
  std::vector<float> v(6, 2.5f);
  const float* p = v.data();
  kxraster::RasterConfig config{.cols = 3, .rows = 2, .bands = 0, .x_min = 1, .y_min = 2, .cell_size = 10,
                                .cell_size_y = -5, .nodata = 7, .data_type = DataType::F32};
  auto r = pixel::raster_from_data(config, RasterData(std::move(v)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->data.get_if<float>()->data(), p);
  EXPECT_EQ(r->bands, 1u);
  EXPECT_EQ(r->cell_size_y, 5);
  EXPECT_EQ(r->cell_size_x, 10);
  EXPECT_EQ(r->nodata, 7);

  config.data_type = DataType::U8;
  auto converted = pixel::raster_from_data(config, RasterData(std::vector<float>(6, 300.0f)));
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(*converted->data.get_if<uint8_t>(), std::vector<uint8_t>(6, 255));

  auto wrong = pixel::raster_from_data(config, RasterData(std::vector<uint8_t>(5)));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind(), kxraster::RasterError::Kind::InvalidDimensions);
}

}  // namespace
}  // namespace gorvex::drivers::nodata

namespace gorvex::pixel {
namespace {

kxraster::Raster numbered(size_t cols, size_t rows, size_t bands) {
  std::vector<int32_t> v(cols * rows * bands);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i);
  auto r = raster_from_data({.cols = cols, .rows = rows, .bands = bands, .x_min = 100, .y_min = 200,
                             .cell_size = 2, .cell_size_y = 3, .nodata = -1, .data_type = kxraster::DataType::I32},
                            kxraster::RasterData(std::move(v)));
  return std::move(r).value();
}

TEST(PixelWindow, CopiesTheWindowOfTheListedBandsAndGeoreferencesIt) {
  const kxraster::Raster r = numbered(4, 3, 3);
  const std::vector<uint64_t> bands = {3, 1, 3};
  auto w = read_window(r, {.col_off = 1, .row_off = 1, .width = 3, .height = 2}, bands);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->bands, 3u);
  EXPECT_EQ(*w->data.get_if<int32_t>(),
            (std::vector<int32_t>{29, 30, 31, 33, 34, 35, 5, 6, 7, 9, 10, 11, 29, 30, 31, 33, 34, 35}));
  EXPECT_EQ(w->x_min, 102);
  EXPECT_EQ(w->y_max(), r.y_max() - 3);
  EXPECT_EQ(w->nodata, -1);
  auto all = read_window(r, {0, 0, 4, 3}, {});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->data, r.data);
}

TEST(PixelWindow, ErrorTexts) {
  const kxraster::Raster r = numbered(4, 3, 3);
  struct Case { Window w; std::vector<uint64_t> bands; std::string text; };
  for (const Case& c : std::vector<Case>{
           {{0, 0, 0, 10}, {}, "window 0x10 at (0, 0) is outside the 4x3 image"},
           {{1, 0, 4, 1}, {}, "window 4x1 at (1, 0) is outside the 4x3 image"},
           {{0, 0, 1, 1}, {0}, "no band 0: the raster has 3 band(s)"},
           {{0, 0, 1, 1}, {4}, "no band 4: the raster has 3 band(s)"},
           {{UINT64_MAX, 0, 2, 1}, {}, "window 2x1 at (18446744073709551615, 0) is outside the 4x3 image"}}) {
    auto res = read_window(r, c.w, c.bands);
    ASSERT_FALSE(res.ok()) << c.text;
    EXPECT_EQ(res.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(res.error().text(), c.text);
  }
  EXPECT_TRUE(read_window(r, {3, 2, 1, 1}, {}).ok());  // ending exactly on the edges
  EXPECT_EQ(overview_error(0, 0).text(), "no overview 0: the raster has 0 overview(s)");
}

}  // namespace
}  // namespace gorvex::pixel

#include "core/ops/translate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "core/cog/cut.h"

namespace {

namespace tr = gorvex::ops::translate;
using gorvex::Error;
using gorvex::RasterDataset;
using kxraster::DataType;

// A cols × rows raster at (1000, 2000) north-west corner with 10 m pixels.
RasterDataset ramp(size_t cols, size_t rows, size_t bands = 1, DataType type = DataType::F64,
                   std::optional<double> nodata = std::nullopt) {
  std::vector<double> values(cols * rows * bands);
  std::iota(values.begin(), values.end(), 0.0);
  auto r = kxraster::Raster::from_data({.cols = cols, .rows = rows, .bands = bands, .x_min = 1000,
                                        .y_min = 2000 - 10.0 * double(rows), .cell_size = 10,
                                        .nodata = nodata.value_or(-1), .data_type = type},
                                       values);
  r.value().metadata = {{"k", "v"}};
  r.value().crs.epsg = 32632;
  return RasterDataset{std::move(r).value(), nodata.has_value(), gorvex::formats::RasterDriver::HFA};
}

TEST(Translate, WithoutOptionsCopiesGridValuesDriverAndMetadata) {
  const RasterDataset src = ramp(100, 100, 1, DataType::I16, -9999.0);
  auto r = tr::translate(src, {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& out = r.value();
  EXPECT_EQ(out.raster.data, src.raster.data);
  EXPECT_EQ(out.raster.x_min, src.raster.x_min);
  EXPECT_EQ(out.raster.y_min, src.raster.y_min);
  EXPECT_EQ(out.raster.cell_size_x, 10);
  EXPECT_TRUE(out.nodata_set);
  EXPECT_EQ(out.raster.nodata, -9999);
  EXPECT_EQ(out.raster.metadata, src.raster.metadata);  // the items describe the same values
  EXPECT_EQ(out.driver, gorvex::formats::RasterDriver::HFA);
  EXPECT_EQ(out.raster.crs.epsg, std::optional<uint32_t>(32632));

  // An undeclared source nodata becomes the type's default.
  auto plain = tr::translate(ramp(4, 4, 1, DataType::U16), {});
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value().nodata_set);
  EXPECT_EQ(plain.value().raster.nodata, 0);
}

TEST(Translate, SrcwinReachingOutsideFillsAndMovesTheOrigin) {
  tr::TranslateOptions o;
  o.srcwin = std::array<double, 4>{-10, -10, 20, 20};
  auto r = tr::translate(ramp(100, 100, 1, DataType::F32, 7.0), o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& out = r.value().raster;
  ASSERT_EQ(out.cols, 20u);
  ASSERT_EQ(out.rows, 20u);
  EXPECT_EQ(out.x_min, 1000 - 100);
  EXPECT_EQ(out.y_min + 20 * 10, 2000 + 100);
  for (size_t row = 0; row < 20; ++row)
    for (size_t col = 0; col < 20; ++col) {
      const double want = row >= 10 && col >= 10 ? double((row - 10) * 100 + (col - 10)) : 7.0;
      ASSERT_EQ(out.data.get_f64(row * 20 + col), want) << row << "," << col;
    }
}

TEST(Translate, OptionErrorsAndTheirMessages) {
  struct Case {
    tr::TranslateOptions o;
    Error::Kind kind;
    std::string message;
  };
  std::vector<Case> cases;
  {
    tr::TranslateOptions o;
    o.srcwin = std::array<double, 4>{100, 0, 10, 10};
    cases.push_back({o, Error::Kind::InvalidArgument,
                     "the source window (100.0, 0.0, 10.0, 10.0) falls completely outside the raster"});
  }
  {
    tr::TranslateOptions o;
    o.srcwin = std::array<double, 4>{0, 0, 0, 5};
    cases.push_back({o, Error::Kind::InvalidArgument, "the source window (0.0, 0.0, 0.0, 5.0) is empty"});
  }
  {
    tr::TranslateOptions o;
    o.outsize = std::make_pair(tr::Size::of_pixels(0), tr::Size::of_pixels(0));
    cases.push_back({o, Error::Kind::InvalidArgument, "the output size 0x0 is empty"});
  }
  {
    tr::TranslateOptions o;
    o.bands = {4};
    cases.push_back({o, Error::Kind::InvalidArgument, "band 4 does not exist (the raster has 3)"});
  }
  {
    tr::TranslateOptions o;
    o.tr = std::array<double, 2>{1e-9, 1e-9};
    cases.push_back({o, Error::Kind::InvalidArgument,
                     "the output size 100000000000x100000000000 is too large to hold in memory"});
  }
  {
    tr::TranslateOptions o;
    o.outsize = std::make_pair(tr::Size::of_pixels(uint64_t(1) << 62), tr::Size::of_pixels(uint64_t(1) << 62));
    cases.push_back({o, Error::Kind::InvalidArgument,
                     "the output size 4611686018427387904x4611686018427387904 is too large to hold in memory"});
  }
  {
    tr::TranslateOptions o;
    o.a_ullr = std::array<double, 4>{0, 0, 10, 10};  // south-up
    cases.push_back({o, Error::Kind::Unsupported, "only north-up rasters are supported"});
  }
  for (const Case& c : cases) {
    auto r = tr::translate(ramp(10, 10, 3), c.o);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(Translate, SizesFromOutsizeAndTr) {
  struct Case {
    std::optional<std::pair<tr::Size, tr::Size>> outsize;
    std::optional<std::array<double, 2>> tr;
    size_t w, h;
    double px;
  };
  const Case cases[] = {
      {std::make_pair(tr::Size::of_percent(50), tr::Size::of_pixels(0)), std::nullopt, 50, 30, 20},
      {std::make_pair(tr::Size::of_pixels(0), tr::Size::of_pixels(30)), std::nullopt, 50, 30, 20},
      {std::nullopt, std::array<double, 2>{30, 30}, 33, 20, 30},
  };
  for (const Case& c : cases) {
    tr::TranslateOptions o;
    o.outsize = c.outsize;
    o.tr = c.tr;
    auto r = tr::translate(ramp(100, 60), o);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().raster.cols, c.w);
    EXPECT_EQ(r.value().raster.rows, c.h);
    EXPECT_DOUBLE_EQ(r.value().raster.cell_size_x, c.px);
  }
}

TEST(Translate, SizeParsing) {
  const std::pair<const char*, tr::Size> ok[] = {{"50%", tr::Size::of_percent(50)},
                                                 {"50 %", tr::Size::of_percent(50)},
                                                 {"+7", tr::Size::of_pixels(7)},
                                                 {" 12 ", tr::Size::of_pixels(12)}};
  for (const auto& [text, want] : ok) {
    auto r = tr::Size::parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r.value(), want) << text;
  }
  for (const char* bad : {"50% ", "-7", "7.5", "abc", "", "99999999999999999999"}) {
    auto r = tr::Size::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), std::string("invalid size '") + bad + "'");
  }
}

TEST(Translate, ScalingExponentNodataAndBandOrder) {
  // A Float32 band of 10..20 stretched into Byte.
  std::vector<double> v = {10, 12.5, 15, 20};
  auto f = kxraster::Raster::from_data({.cols = 4, .rows = 1, .data_type = DataType::F32}, v);
  RasterDataset src{std::move(f).value(), false, gorvex::formats::RasterDriver::GTiff};
  tr::TranslateOptions o;
  o.scale = tr::ScaleOption{.automatic = true};
  o.ot = DataType::U8;
  auto r = tr::translate(src, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value().raster.data.get_if<uint8_t>(), (std::vector<uint8_t>{0, 64, 128, 255}));

  // (0, 100) with exponent 0.5: 25 -> 0.5 × 255 = 127.5 -> 128.
  tr::TranslateOptions e;
  e.scale = tr::ScaleOption{.src_min = 0, .src_max = 100};
  e.exponent = 0.5;
  e.ot = DataType::U8;
  std::vector<double> w = {25, 100, 0, 200};
  auto g = kxraster::Raster::from_data({.cols = 4, .rows = 1, .data_type = DataType::F64}, w);
  auto er = tr::translate(RasterDataset{std::move(g).value(), false, {}}, e);
  ASSERT_TRUE(er.ok());
  EXPECT_EQ(*er.value().raster.data.get_if<uint8_t>(), (std::vector<uint8_t>{128, 255, 0, 255}));

  // A constant band maps to the bottom of the range.
  std::vector<double> c(4, 3.0);
  auto k = kxraster::Raster::from_data({.cols = 4, .rows = 1, .data_type = DataType::F32}, c);
  auto kr = tr::translate(RasterDataset{std::move(k).value(), false, {}}, o);
  ASSERT_TRUE(kr.ok());
  EXPECT_EQ(*kr.value().raster.data.get_if<uint8_t>(), std::vector<uint8_t>(4, 0));

  // a_nodata none keeps the pixels, declares nothing; bands [3, 1] reorder.
  tr::TranslateOptions n;
  n.a_nodata.kind = tr::NodataAssign::Kind::Remove;
  n.bands = {3, 1};
  const RasterDataset three = ramp(2, 2, 3, DataType::I16, -9999.0);
  auto nr = tr::translate(three, n);
  ASSERT_TRUE(nr.ok());
  EXPECT_FALSE(nr.value().nodata_set);
  EXPECT_EQ(nr.value().raster.nodata, -9999);
  EXPECT_EQ(*nr.value().raster.data.get_if<int16_t>(), (std::vector<int16_t>{8, 9, 10, 11, 0, 1, 2, 3}));
}

TEST(Translate, ProjwinSnapsForNearestAndStaysFractionalOtherwise) {
  // 0.0005 pixel before the boundary at column 10 and past the one at 20.
  tr::TranslateOptions o;
  o.projwin = std::array<double, 4>{1000 + 99.995, 2000 - 99.995, 1000 + 200.005, 2000 - 200.005};
  auto r = tr::translate(ramp(100, 100), o);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().raster.cols, 10u);
  EXPECT_EQ(r.value().raster.x_min, 1100);
  o.resampling = gorvex::ops::Resampling::Bilinear;
  auto b = tr::translate(ramp(100, 100), o);
  ASSERT_TRUE(b.ok());
  EXPECT_NEAR(b.value().raster.x_min, 1099.995, 1e-9);
}

}  // namespace

namespace {

// A source read window by window, in strips of a few rows: the same samples
// as the raster in memory, for every pass and option.
TEST(Translate, WindowReadsInStripsEqualTheRasterInMemory) {
  for (DataType type : {DataType::F32, DataType::I16, DataType::U8}) {
    for (std::optional<double> nodata : {std::optional<double>(), std::optional<double>(5.0)}) {
      const RasterDataset src = ramp(61, 53, 2, type, nodata);
      RasterDataset header = src;
      header.raster.data = kxraster::RasterData();
      size_t reads = 0;
      tr::WindowReader reader;
      reader.block_rows = 4;
      reader.strip_bytes = 1;  // strips of one stored block of rows
      reader.fetch = [&](size_t x, size_t y, size_t w, size_t h, std::span<const uint64_t> bands,
                         kxraster::RasterData& out) -> gorvex::Result<void> {
        ++reads;
        out = gorvex::cog::cut(src.raster, gorvex::cog::Window{x, y, w, h}, bands);
        return {};
      };
      std::vector<tr::TranslateOptions> cases(11);
      cases[0].srcwin = std::array<double, 4>{3, 4, 40, 30};
      cases[1].srcwin = std::array<double, 4>{-5, -3, 40, 70};
      cases[2].srcwin = std::array<double, 4>{2.5, 3.25, 30.5, 20.75};
      cases[3].outsize = std::make_pair(tr::Size::of_percent(50), tr::Size::of_percent(50));
      cases[3].resampling = gorvex::ops::Resampling::Average;
      cases[4].outsize = std::make_pair(tr::Size::of_pixels(23), tr::Size::of_pixels(17));
      cases[4].resampling = gorvex::ops::Resampling::Average;
      cases[5].outsize = std::make_pair(tr::Size::of_pixels(23), tr::Size::of_pixels(17));
      cases[6].outsize = std::make_pair(tr::Size::of_pixels(130), tr::Size::of_pixels(100));
      cases[6].resampling = gorvex::ops::Resampling::Average;
      cases[7].outsize = std::make_pair(tr::Size::of_pixels(23), tr::Size::of_pixels(17));
      cases[7].resampling = gorvex::ops::Resampling::Cubic;
      cases[8].bands = {2, 1};
      cases[8].ot = DataType::F64;
      cases[8].srcwin = std::array<double, 4>{10.5, 0, 30, 53};
      cases[8].resampling = gorvex::ops::Resampling::Average;
      cases[9].srcwin = std::array<double, 4>{2.5, 3.25, 50.5, 45.75};
      cases[9].outsize = std::make_pair(tr::Size::of_pixels(90), tr::Size::of_pixels(70));
      cases[9].resampling = gorvex::ops::Resampling::Lanczos;
      cases[10].outsize = std::make_pair(tr::Size::of_pixels(11), tr::Size::of_pixels(9));
      cases[10].resampling = gorvex::ops::Resampling::Bilinear;
      cases[10].bands = {2};
      for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << type.name() << " nodata " << nodata.has_value() << " case " << i);
        reads = 0;
        auto held = tr::translate(src, cases[i]);
        auto windowed = tr::translate_windows(header, reader, cases[i]);
        ASSERT_TRUE(held.ok() && windowed.ok());
        EXPECT_TRUE(windowed->raster.data == held->raster.data);
        EXPECT_EQ(windowed->raster.x_min, held->raster.x_min);
        EXPECT_EQ(windowed->raster.y_min, held->raster.y_min);
        EXPECT_EQ(windowed->nodata_set, held->nodata_set);
        // In strips, but for the window that is the output as it is.
        if (i != 0) EXPECT_GT(reads, 1u);
      }
    }
  }
}

}  // namespace

#include "core/ops/toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/ops/nodata.h"

namespace {

namespace ops = gorvex::ops;
using gorvex::Error;
using kxraster::DataType;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Resampling, ParsesNamesIgnoringAsciiCase) {
  const std::pair<const char*, ops::Resampling::Value> cases[] = {
      {"NEAREST", ops::Resampling::Nearest}, {"Near", ops::Resampling::Nearest},
      {"near", ops::Resampling::Nearest},     {"CubicSpline", ops::Resampling::CubicSpline},
      {"Q1", ops::Resampling::Q1},            {"lanczos", ops::Resampling::Lanczos},
      {"sum", ops::Resampling::Sum},          {"Average", ops::Resampling::Average}};
  for (const auto& [text, want] : cases) {
    auto r = ops::Resampling::parse(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r.value(), want) << text;
  }
}

TEST(Resampling, RefusesUnknownNamesQuotingTheLowerCasedText) {
  const std::pair<const char*, const char*> cases[] = {
      {" near", "unknown resampling method ' near'"},
      {"Gauss", "unknown resampling method 'gauss'"},
      {"", "unknown resampling method ''"}};
  for (const auto& [text, message] : cases) {
    auto r = ops::Resampling::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), message);
  }
}

TEST(ParseDataType, AcceptsModelNamesAndByte) {
  const std::pair<const char*, DataType::Value> cases[] = {
      {"Byte", DataType::U8},   {"UINT8", DataType::U8},   {"Float32", DataType::F32},
      {"int16", DataType::I16}, {"UInt16", DataType::U16}, {"Float64", DataType::F64},
      {"Int8", DataType::I8},   {"uint64", DataType::U64}};
  for (const auto& [text, want] : cases) {
    auto r = ops::parse_data_type(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r.value(), want) << text;
  }
  auto bad = ops::parse_data_type("Complex64");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(bad.error().text(), "unknown data type 'Complex64'");
}

struct ConvertCase {
  double v;
  DataType::Value type;
  double convert;
  double warp;
};

TEST(Converters, RoundClampAndNaNByType) {
  const double inf = std::numeric_limits<double>::infinity();
  const ConvertCase cases[] = {
      {255.7, DataType::U8, 255, 255},  {-3.2, DataType::U8, 0, 0},     {kNaN, DataType::U8, 0, 0},
      {-2.5, DataType::I32, -3, -3},    {2.5, DataType::I32, 3, 3},     {0.5, DataType::I16, 1, 1},
      {-0.5, DataType::I16, -1, -1},     {1e300, DataType::F32, inf, inf}, {1e20, DataType::U64, 18446744073709551616.0, 18446744073709551616.0},
      {1e30, DataType::I64, 9223372036854775808.0, 9223372036854775808.0},
      {0.1, DataType::F32, double(0.1f), double(0.1f)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ops::convert_value(c.v, c.type), c.convert) << c.v << " " << DataType(c.type).name();
    EXPECT_EQ(ops::warp_round(c.v, c.type), c.warp) << c.v << " " << DataType(c.type).name();
  }
  EXPECT_TRUE(std::isnan(ops::convert_value(kNaN, DataType::F64)));
  EXPECT_TRUE(std::isnan(ops::warp_round(kNaN, DataType::F32)));
}

TEST(BandF64, ReadsEachTypeExactlyAcrossChunks) {
  // More than one chunk of 65536 values, with a band offset.
  const size_t cols = 300, rows = 300, n = cols * rows;
  kxraster::Raster r = kxraster::Raster::create(
      {.cols = cols, .rows = rows, .bands = 2, .data_type = DataType::U64});
  auto& s = *r.data.get_if<uint64_t>();
  for (size_t i = 0; i < n; ++i) s[n + i] = (uint64_t{1} << 40) + i;
  s[n + 5] = std::numeric_limits<uint64_t>::max();
  const std::vector<double> band = ops::band_f64(r, 1);
  ASSERT_EQ(band.size(), n);
  EXPECT_EQ(band[0], double(uint64_t{1} << 40));
  EXPECT_EQ(band[n - 1], double((uint64_t{1} << 40) + n - 1));
  EXPECT_EQ(band[5], 18446744073709551616.0);

  kxraster::Raster f = kxraster::Raster::create({.cols = 2, .rows = 1, .data_type = DataType::I8});
  f.data.set_f64(0, -128);
  f.data.set_f64(1, 127);
  EXPECT_EQ(ops::band_f64(f, 0), (std::vector<double>{-128, 127}));
}

ops::Grid grid(size_t w, size_t h) { return {{100, 10, 0, 500, 0, -10}, w, h}; }

TEST(BuildRaster, RefusesGridsThatAreNotNorthUp) {
  const std::array<double, 6> bad[] = {
      {0, 1, 0, 0, 1e-12, -1}, {0, 1, 1e-12, 0, 0, -1}, {0, 1, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 1},      {0, -1, 0, 0, 0, -1},    {0, 1, kNaN, 0, 0, -1}};
  for (const auto& g : bad) {
    auto r = ops::build_raster({g, 2, 2}, {std::vector<double>(4, 1)}, DataType::U8, std::nullopt, {},
                               ops::convert_value);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::Unsupported);
    EXPECT_EQ(r.error().text(), "only north-up rasters are supported");
  }
}

TEST(BuildRaster, AssemblesBandsWithGeoreferenceNodataAndCrs) {
  auto r = ops::build_raster(grid(3, 2), {{1.4, 255.7, -3.2, kNaN, 7, 8}, {0, 0, 0, 0, 0, 300}}, DataType::U8,
                             std::optional<double>(7), gorvex::crs::SpatialRef{.epsg = 32632}, ops::convert_value);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& ds = r.value();
  EXPECT_TRUE(ds.nodata_set);
  EXPECT_EQ(ds.driver, gorvex::formats::RasterDriver::GTiff);
  const auto& ras = ds.raster;
  EXPECT_EQ(ras.cols, 3u);
  EXPECT_EQ(ras.rows, 2u);
  EXPECT_EQ(ras.bands, 2u);
  EXPECT_EQ(ras.x_min, 100);
  EXPECT_EQ(ras.y_min, 480);
  EXPECT_EQ(ras.cell_size_x, 10);
  EXPECT_EQ(ras.cell_size_y, 10);
  EXPECT_EQ(ras.nodata, 7);
  EXPECT_EQ(ras.crs.epsg, std::optional<uint32_t>(32632));
  EXPECT_TRUE(ras.crs.wkt.has_value());
  EXPECT_FALSE(ras.crs.proj4.has_value());
  EXPECT_EQ(*ras.data.get_if<uint8_t>(), (std::vector<uint8_t>{1, 255, 0, 0, 7, 8, 0, 0, 0, 0, 0, 255}));

  // The identity converter still stores with the truncating, saturating cast.
  auto id = ops::build_raster(grid(4, 1), {{255.7, -3.2, kNaN, 2.9}}, DataType::U8, std::nullopt, {},
                              ops::identity_value);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id.value().raster.data.get_if<uint8_t>(), (std::vector<uint8_t>{255, 0, 0, 2}));
  EXPECT_TRUE(id.value().raster.crs.is_empty());
}

TEST(BuildRaster, DefaultNodataIsCarriedUndeclared) {
  const std::pair<DataType::Value, double> cases[] = {
      {DataType::I16, -9999}, {DataType::U16, 0}, {DataType::F32, -9999}, {DataType::U8, 0}, {DataType::I64, -9999}};
  for (const auto& [type, want] : cases) {
    auto r = ops::build_raster(grid(1, 1), {{1}}, type, std::nullopt, {}, ops::convert_value);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value().nodata_set);
    EXPECT_EQ(r.value().raster.nodata, want);
    EXPECT_EQ(r.value().raster.data_type, DataType(type));
  }
}

TEST(BuildRaster, NoBufferGivesOneBandOfZerosAndLargeBandsConvertInChunks) {
  auto empty = ops::build_raster(grid(2, 2), {}, DataType::F32, std::nullopt, {}, ops::convert_value);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().raster.bands, 1u);
  EXPECT_EQ(*empty.value().raster.data.get_if<float>(), std::vector<float>(4, 0.0f));

  const size_t w = 512, h = 300;
  std::vector<double> b(w * h);
  for (size_t i = 0; i < b.size(); ++i) b[i] = double(i % 70000) - 0.5;
  auto r = ops::build_raster(grid(w, h), {b}, DataType::I32, std::nullopt, {}, ops::convert_value);
  ASSERT_TRUE(r.ok());
  const auto& s = *r.value().raster.data.get_if<int32_t>();
  for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(s[i], std::round(b[i])) << i;
}

TEST(BuildRaster, RefusesSampleCountsThatOverflow) {
  auto r = ops::build_raster(grid(size_t(1) << 40, size_t(1) << 40), {}, DataType::U8, std::nullopt, {},
                             ops::convert_value);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
}

TEST(TransformBounds, DensifiesEdgesAndSkipsFailedPoints) {
  size_t calls = 0;
  auto shift = [&](double x, double y) -> std::optional<std::array<double, 2>> {
    ++calls;
    return std::array<double, 2>{x + 1, y * 2};
  };
  auto r = ops::transform_bounds_by(shift, {0, 0, 10, 5}, 21);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(calls, 92u);
  EXPECT_EQ(r.value(), (std::array<double, 4>{1, 0, 11, 10}));

  // Only the corners fail: the edge points still give (almost) the extent.
  auto no_corners = [](double x, double y) -> std::optional<std::array<double, 2>> {
    const bool corner = (x == 0 || x == 10) && (y == 0 || y == 10);
    if (corner) return std::nullopt;
    return std::array<double, 2>{x, y};
  };
  auto c = ops::transform_bounds_by(no_corners, {0, 0, 10, 10}, 1);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value(), (std::array<double, 4>{0, 0, 10, 10}));

  auto none = ops::transform_bounds_by(
      [](double, double) -> std::optional<std::array<double, 2>> { return std::array<double, 2>{kNaN, 0}; },
      {0, 0, 1, 1}, 21);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), Error::Kind::Crs);
  EXPECT_EQ(none.error().message(), "no point of the bounds could be transformed");
}

TEST(TransformBounds, CarriesABoxBetweenCrss) {
  auto t = gorvex::crs::Transformer::make(gorvex::crs::SpatialRef{.epsg = 4326}, gorvex::crs::SpatialRef{.epsg = 3857});
  ASSERT_TRUE(t.ok());
  auto r = ops::transform_bounds(t.value(), {-10, -10, 10, 10}, 21);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(r.value()[0], -1113194.9079327357, 1e-3);
  EXPECT_NEAR(r.value()[3], 1118889.9748579594, 1e-3);
}

TEST(ParMap, NodataPredicateTreatsNaNByTheNodataValue) {
  std::vector<double> v(200000, 1.0);
  v[3] = 0;
  v[150000] = kNaN;
  const ops::Mask nan_mask = ops::valid_mask(v, kNaN);
  const ops::Mask zero_mask = ops::valid_mask(v, 0);
  for (size_t i = 0; i < v.size(); ++i) {
    ASSERT_EQ(nan_mask[i], i == 150000 ? 0 : 1) << i;
    ASSERT_EQ(zero_mask[i], i == 3 ? 0 : 1) << i;
  }
}

TEST(NodataParse, NoneListsAndErrors) {
  using gorvex::ops::warp::Nodata;
  auto none = Nodata::parse("  NONE ");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value(), Nodata::none());
  auto list = Nodata::parse("0, -9999");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value(), Nodata::of({0, -9999}));
  auto nan = Nodata::parse("nan");
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(nan.value().values.at(0)));
  const std::pair<const char*, const char*> bad[] = {
      {"", "empty nodata value"}, {" , ", "empty nodata value"}, {"abc", "invalid nodata value 'abc'"},
      {"1;2", "invalid nodata value '1;2'"}};
  for (const auto& [text, message] : bad) {
    auto r = Nodata::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().text(), message);
  }
  EXPECT_EQ(Nodata::of({1, 2}).value_at(5), std::optional<double>(2));
  EXPECT_EQ(Nodata::of({}).value_at(0), std::nullopt);
}

}  // namespace

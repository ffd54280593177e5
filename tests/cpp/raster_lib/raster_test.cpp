#include "raster_lib/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using kxraster::CrsInfo;
using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterConfig;
using kxraster::RasterData;
using kxraster::RasterError;

TEST(Raster, CreateFillsWithConvertedNodataAndKeepsConfiguredNodata) {
  Raster r = Raster::create({.cols = 3, .rows = 2, .bands = 0, .x_min = 100, .y_min = 200,
                             .cell_size = 10, .cell_size_y = -30, .nodata = -9999,
                             .data_type = DataType::U8, .crs = CrsInfo{.epsg = 32633},
                             .metadata = {{"b", "1"}, {"a", "2"}}});
  EXPECT_EQ(r.bands, 1u);
  ASSERT_EQ(r.data.len(), 6u);
  EXPECT_EQ(r.data.data_type().value(), DataType::U8);
  for (double v : r.data.to_f64_vec()) EXPECT_EQ(v, 0);  // -9999 saturates to 0
  EXPECT_EQ(r.nodata, -9999);
  EXPECT_EQ(r.cell_size_x, 10);
  EXPECT_EQ(r.cell_size_y, 30);
  EXPECT_EQ(r.y_max(), 260);
  EXPECT_EQ(r.x_max(), 130);
  EXPECT_EQ(r.crs.epsg, 32633u);
  EXPECT_FALSE(r.crs.wkt);
  ASSERT_EQ(r.metadata.size(), 2u);
  EXPECT_EQ(r.metadata[0].first, "b");  // insertion order kept

  Raster square = Raster::create({.cols = 2, .rows = 2, .cell_size = 0.5, .nodata = 7,
                                  .data_type = DataType::F32});
  EXPECT_EQ(square.cell_size_y, 0.5);
  EXPECT_EQ(square.data.get_f64(3), 7);
}

TEST(Raster, CopiesAreDeep) {
  Raster a = Raster::create({.cols = 2, .rows = 1, .data_type = DataType::I16,
                             .crs = CrsInfo{.wkt = "GEOGCS[]"}, .metadata = {{"k", "v"}}});
  Raster b = a;
  b.data.set_f64(0, 5);
  b.metadata[0].second = "w";
  *b.crs.wkt = "changed";
  EXPECT_EQ(a.data.get_f64(0), 0);
  EXPECT_EQ(a.metadata[0].second, "v");
  EXPECT_EQ(*a.crs.wkt, "GEOGCS[]");
}

TEST(Raster, FromDataChecksLengthAgainstAllBands) {
  RasterConfig cfg{.cols = 3, .rows = 2, .bands = 2, .data_type = DataType::I16};
  auto bad = Raster::from_data(cfg, std::vector<double>(6, 1.0));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), RasterError::Kind::InvalidDimensions);
  EXPECT_EQ(bad.error().cols(), 3u);
  EXPECT_EQ(bad.error().rows(), 2u);

  auto good = Raster::from_data(cfg, {1.5, -2.9, 3, 4, 5, 6, 7, 8, 9, 10, 11, 40000});
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->data.get_f64(0), 1);
  EXPECT_EQ(good->data.get_f64(1), -2);
  EXPECT_EQ(good->data.get_f64(11), 32767);
}

TEST(Raster, FromDataRejectsOverflowingSizeInsteadOfWrapping) {
  // cols × rows wraps to 0 in 64 bits; an empty vector must not be accepted.
  auto r = Raster::from_data({.cols = size_t{1} << 32, .rows = size_t{1} << 32}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RasterError::Kind::InvalidDimensions);
  auto t = Raster::try_create({.cols = size_t{1} << 40, .rows = size_t{1} << 30});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), RasterError::Kind::InvalidDimensions);
  auto ok = Raster::try_create({.cols = 4, .rows = 4, .data_type = DataType::U16});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->data.len(), 16u);
}

TEST(Raster, FromDataNativeKeepsStorageAndChecksLengthBeforeType) {
  std::vector<float> samples = {1.25f, 2.5f, 3.75f, 5.0f};
  const float* storage = samples.data();
  auto r = Raster::from_data_native({.cols = 2, .rows = 2, .data_type = DataType::F32},
                                    RasterData(std::move(samples)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->data.get_if<float>()->data(), storage);  // moved, not copied

  auto mismatch = Raster::from_data_native({.cols = 2, .rows = 2, .data_type = DataType::F32},
                                           RasterData(std::vector<double>(4)));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().text(), "data_type mismatch: config=float32, data=float64");

  auto both = Raster::from_data_native({.cols = 2, .rows = 2, .data_type = DataType::F32},
                                       RasterData(std::vector<double>(5)));
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().kind(), RasterError::Kind::InvalidDimensions);
}

TEST(Raster, BandAndRowAccess) {
  std::vector<double> v(12);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
  Raster r = *Raster::from_data({.cols = 2, .rows = 2, .bands = 3, .nodata = -1,
                                 .data_type = DataType::I32},
                                v);
  const auto view = r.band_view(1);
  EXPECT_EQ(view.values, (std::vector<double>{4, 5, 6, 7}));
  EXPECT_EQ(view.rows, 2u);
  EXPECT_EQ(view.cols, 2u);
  EXPECT_EQ(view.nodata, -1);
  EXPECT_EQ(r.band_to_vec_f64(2), (std::vector<double>{8, 9, 10, 11}));
  EXPECT_TRUE(r.band_to_vec_f64(3).empty());
  EXPECT_EQ(r.row_slice(0), (std::vector<double>{0, 1}));
  EXPECT_EQ(r.row_slice(1), (std::vector<double>{2, 3}));
  EXPECT_TRUE(r.row_slice(-1).empty());
  EXPECT_TRUE(r.row_slice(2).empty());
  EXPECT_EQ(r.index(2, 1, 0), 10u);
}

TEST(RasterData, IteratorSkipsAheadAndEnds) {
  RasterData d = RasterData::from_f64_vec(DataType::U16, {10, 20, 30, 40, 50});
  auto it = d.iter_f64();
  EXPECT_EQ(it.next(), 10);
  EXPECT_EQ(it.nth(2), 40);  // skips 20 and 30
  EXPECT_EQ(it.remaining(), 1u);
  EXPECT_EQ(it.nth(1), std::nullopt);
  EXPECT_EQ(it.next(), std::nullopt);
  double total = 0;
  for (double x : d.iter_f64()) total += x;
  EXPECT_EQ(total, 150);
  EXPECT_EQ(d.to_f64_vec(), (std::vector<double>{10, 20, 30, 40, 50}));
  EXPECT_EQ(d.byte_len(), 10u);
  // Out-of-range access is inert rather than undefined.
  d.set_f64(5, 1);
  EXPECT_TRUE(std::isnan(d.get_f64(5)));
}

TEST(RasterData, Uint64BeyondTwoTo53ReadsAsNearestDouble) {
  RasterData d(std::vector<uint64_t>{(uint64_t{1} << 53) + 1, std::numeric_limits<uint64_t>::max()});
  EXPECT_EQ(d.get_f64(0), 9007199254740992.0);
  EXPECT_EQ(d.get_f64(1), 18446744073709551616.0);
}

}  // namespace

#include "core/info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/vector.h"
#include "core/dataset.h"
#include "raster_lib/raster.h"
#include "vector_lib/layer.h"
#include "support/temp_dir.h"

namespace gorvex::info {
namespace {

using kxraster::DataType;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

kxraster::Raster raster_of(std::vector<double> values, size_t cols, size_t rows, size_t bands, DataType type,
                           double nodata = 0) {
  auto r = kxraster::Raster::from_data(
      {.cols = cols, .rows = rows, .bands = bands, .cell_size = 1, .nodata = nodata, .data_type = type},
      std::move(values));
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Mean and population standard deviation in long double, two passes.
std::pair<double, double> reference(const std::vector<double>& v) {
  long double sum = 0;
  for (double x : v) sum += x;
  const long double mean = sum / v.size();
  long double sq = 0;
  for (double x : v) sq += (x - mean) * (x - mean);
  return {static_cast<double>(mean), static_cast<double>(std::sqrt(sq / v.size()))};
}

TEST(InfoRaster, GridOfA100By50Raster) {
  kxraster::Raster r = kxraster::Raster::create(
      {.cols = 100, .rows = 50, .x_min = 10, .y_min = 20, .cell_size = 2, .data_type = DataType::U8});
  const RasterInfo info = raster_info(RasterDataset{std::move(r), false, formats::RasterDriver::GTiff}, false);
  EXPECT_EQ(info.driver, "GTiff");
  EXPECT_EQ(info.size, (std::array<uint64_t, 2>{100, 50}));
  EXPECT_EQ(info.geo_transform, (std::array<double, 6>{10, 2, 0, 120, 0, -2}));
  EXPECT_EQ(info.extent, (Extent{10, 20, 210, 120}));
  EXPECT_EQ(info.crs, CrsSummary{});
  EXPECT_FALSE(info.wgs84_extent);
  ASSERT_EQ(info.bands.size(), 1u);
  EXPECT_EQ(info.bands[0].data_type, "Byte");
  EXPECT_FALSE(info.bands[0].nodata);
  EXPECT_FALSE(info.bands[0].statistics);
}

TEST(InfoRaster, JsonTextOfASmallRaster) {
  kxraster::Raster r = raster_of({1, 2, 3, 4, kNaN, kNaN, kNaN, kNaN}, 2, 2, 2, DataType::F32, kNaN);
  r.metadata = {{"b", "2"}, {"a", "\"q\""}};
  const Info info = raster_info(RasterDataset{std::move(r), true, formats::RasterDriver::GTiff}, true);
  EXPECT_EQ(to_json(info),
            R"({"type":"raster","driver":"GTiff","size":[2,2],"band_count":2,)"
            R"("geo_transform":[0.0,1.0,0.0,2.0,0.0,-1.0],"crs":{"epsg":null,"name":null,"wkt":null},)"
            R"("extent":[0.0,0.0,2.0,2.0],"wgs84_extent":null,"bands":[)"
            R"({"band":1,"data_type":"Float32","nodata":"nan","statistics":)"
            R"({"min":1.0,"max":4.0,"mean":2.5,"std_dev":1.118033988749895,"valid_count":4}},)"
            R"({"band":2,"data_type":"Float32","nodata":"nan","statistics":null}],)"
            R"("metadata":[["b","2"],["a","\"q\""]]})");
}

TEST(InfoRaster, NonFiniteNodataIsTextAndOtherNonFiniteNumbersAreNull) {
  RasterInfo r;
  r.driver = "GTiff";
  r.extent = {kInf, 0, 1, 1};
  r.bands = {BandInfo{1, "Float64", kInf, std::nullopt}, BandInfo{2, "Float64", -kInf, std::nullopt},
             BandInfo{3, "Float64", -9999.0, std::nullopt}};
  r.overviews = {{50, 25}, {25, 13}};
  r.subdatasets = {{"GPKG:a.gpkg:t", "t"}};
  const std::string text = to_json(r);
  EXPECT_NE(text.find(R"("extent":[null,0.0,1.0,1.0])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("nodata":"inf")"), std::string::npos);
  EXPECT_NE(text.find(R"("nodata":"-inf")"), std::string::npos);
  EXPECT_NE(text.find(R"("nodata":-9999.0)"), std::string::npos);
  EXPECT_NE(text.find(R"(,"overviews":[[50,25],[25,13]],"metadata":[],"subdatasets":[{"name":"GPKG:a.gpkg:t","description":"t"}]})"),
            std::string::npos)
      << text;
}

TEST(InfoStatistics, SkipsNaNAndDeclaredNodataExactly) {
  struct Case {
    std::vector<double> values;
    DataType type;
    std::optional<double> nodata;
    std::optional<Statistics> expected;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, DataType::F64, std::nullopt, Statistics{1, 4, 2.5, std::sqrt(1.25), 4}},
      {{1, 2, 3, 4}, DataType::I16, 4.0, Statistics{1, 3, 2, std::sqrt(2.0 / 3.0), 3}},
      // Undeclared nodata: every value counts, the stored one too.
      {{0, 0, 6, 6}, DataType::U8, std::nullopt, Statistics{0, 6, 3, 3, 4}},
      {{kNaN, 5, kNaN, 7}, DataType::F64, std::nullopt, Statistics{5, 7, 6, 1, 2}},
      // Near the nodata value is not nodata.
      {{-9999, -9999.5, 1, 1}, DataType::F64, -9999.0, Statistics{-9999.5, 1, -3332.5, 4714.280910170713, 3}},
      // A float32 band holds its nodata rounded to float32.
      {{-3.4e38, -3.4e38, 2, 4}, DataType::F32, -3.4e38, Statistics{2, 4, 3, 1, 2}},
      {{-1, -1, -1, -1}, DataType::I32, -1.0, std::nullopt},
      {{kNaN, kNaN, kNaN, kNaN}, DataType::F32, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const kxraster::Raster r = raster_of(c.values, 2, 2, 1, c.type);
    const auto got = band_statistics(r, 0, c.nodata);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.type.name();
    if (!got) continue;
    EXPECT_EQ(got->min, c.expected->min);
    EXPECT_EQ(got->max, c.expected->max);
    EXPECT_NEAR(got->mean, c.expected->mean, 1e-12 * std::max(1.0, std::fabs(c.expected->mean)));
    EXPECT_NEAR(got->std_dev, c.expected->std_dev, 1e-12 * std::max(1.0, c.expected->std_dev));
    EXPECT_EQ(got->valid_count, c.expected->valid_count);
  }
}

TEST(InfoStatistics, ManyChunksAgreeWithATwoPassReference) {
  // Values around a large offset over many chunks, some NaN: a sum-of-squares
  // formula would lose every digit of the spread here.
  const size_t cols = 1000, rows = 301;
  std::mt19937_64 rng(7);
  std::normal_distribution<double> dist(1e9, 3.0);
  std::vector<double> values(cols * rows * 2);
  std::vector<double> valid_band2;
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = (i % 97 == 0) ? kNaN : dist(rng);
    if (i >= cols * rows && !std::isnan(values[i])) valid_band2.push_back(values[i]);
  }
  const kxraster::Raster r = raster_of(values, cols, rows, 2, DataType::F64);
  const auto got = band_statistics(r, 1, std::nullopt);
  ASSERT_TRUE(got);
  const auto [mean, sd] = reference(valid_band2);
  EXPECT_EQ(got->valid_count, valid_band2.size());
  EXPECT_NEAR(got->mean, mean, 1e-12 * mean);
  EXPECT_NEAR(got->std_dev, sd, 1e-12 * sd);
  EXPECT_EQ(got->min, *std::min_element(valid_band2.begin(), valid_band2.end()));
  EXPECT_EQ(got->max, *std::max_element(valid_band2.begin(), valid_band2.end()));
}

TEST(InfoStatistics, HugeValuesDoNotOverflowTheMean) {
  const kxraster::Raster r = raster_of({1e308, 1e308, -1e308, 1e308}, 2, 2, 1, DataType::F64);
  const auto got = band_statistics(r, 0, std::nullopt);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->mean, 5e307, 1e293);
  // The true M2 exceeds the double range: infinite, never NaN.
  EXPECT_FALSE(std::isnan(got->std_dev));
}

kxvector::Layer layer_with(std::vector<std::optional<kxvector::Geometry>> geoms) {
  kxvector::Layer l("pts");
  l.add_field(kxvector::FieldDef("n", kxvector::FieldType::Integer));
  l.add_field(kxvector::FieldDef("when", kxvector::FieldType::DateTime));
  for (auto& g : geoms) {
    kxvector::Feature f;
    f.geometry = std::move(g);
    l.features.push_back(std::move(f));
  }
  return l;
}

TEST(InfoVector, JsonTextOfASmallDataset) {
  kxvector::Layer a = layer_with({kxvector::Geometry(kxvector::Point{{1.0, 2.0}}),
                                  kxvector::Geometry(kxvector::Point{{-3.0, 5.5}}), std::nullopt});
  kxvector::Layer b = layer_with({std::nullopt});
  b.name = "empty";
  // A recorded extent is ignored: the features decide.
  a.extent = kxvector::BBox{0, 0, 100, 100};
  const VectorDataset ds{{a, b}, formats::VectorDriver::EsriShapefile};
  EXPECT_EQ(to_json(info(ds, true)),
            R"({"type":"vector","driver":"ESRI Shapefile","layers":[)"
            R"({"name":"pts","geometry_type":"Point","feature_count":3,"crs":{"epsg":null,"name":null,"wkt":null},)"
            R"("extent":[-3.0,2.0,1.0,5.5],"fields":[{"name":"n","field_type":"Integer"},)"
            R"({"name":"when","field_type":"DateTime"}]},)"
            R"({"name":"empty","geometry_type":")" +
                vector::geometry_type_name(b) +
                R"(","feature_count":1,"crs":{"epsg":null,"name":null,"wkt":null},"extent":null,)"
                R"("fields":[{"name":"n","field_type":"Integer"},{"name":"when","field_type":"DateTime"}]}]})");
}

TEST(InfoVector, CrsSummaryOfALayerWithACode) {
  kxvector::Layer l = layer_with({kxvector::Geometry(kxvector::Point{{1.0, 2.0}})});
  l.set_crs_epsg(4326);
  const VectorInfo v = vector_info(VectorDataset{{l}, formats::VectorDriver::GeoJSON});
  ASSERT_EQ(v.layers.size(), 1u);
  EXPECT_EQ(v.layers[0].crs.epsg, 4326u);
  EXPECT_EQ(v.layers[0].crs.name, "WGS 84");
  ASSERT_TRUE(v.layers[0].crs.wkt);
  EXPECT_NE(v.layers[0].crs.wkt->find("WGS 84"), std::string::npos);
}

TEST(InfoExtent, Wgs84ExtentOfGeographicAndUnknownCrs) {
  auto wgs84 = crs::SpatialRef::from_epsg(4326);
  ASSERT_TRUE(wgs84.ok());
  const auto same = wgs84_extent(wgs84.value(), {1, 2, 3, 4});
  ASSERT_TRUE(same);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*same)[i], (Extent{1, 2, 3, 4})[i], 1e-9);
  EXPECT_FALSE(wgs84_extent(crs::SpatialRef{}, {1, 2, 3, 4}));
  // A CRS that cannot be built gives none rather than an error.
  crs::SpatialRef broken;
  broken.wkt = "not a CRS";
  EXPECT_FALSE(wgs84_extent(broken, {1, 2, 3, 4}));
}

}  // namespace
}  // namespace gorvex::info

namespace gorvex::info {
namespace {

// A GeoTIFF summarised from its headers gives what the whole read gives,
// except that statistics need the pixels.
TEST(InfoLazy, HeadersOfATiffMatchTheWholeRead) {
  const gorvex_test::TempDir dir("info");
  const std::string path = dir.file("info_lazy_test.tif");
  kxraster::Raster r = raster_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 3, 2, 2, DataType::I16, -1);
  r.x_min = 500000;
  r.y_min = 4000000;
  r.cell_size_x = 30;
  r.cell_size_y = 30;
  auto ref = crs::SpatialRef::from_epsg(32633);
  ASSERT_TRUE(ref.ok());
  r.crs = ref.value().to_crs_info();
  ASSERT_TRUE(dataset::write_raster_dataset(RasterDataset{r, true, formats::RasterDriver::GTiff}, path,
                                            RasterWriteOptions{})
                  .ok());
  auto whole = dataset::open_raster(path);
  ASSERT_TRUE(whole.ok()) << whole.error();
  for (bool stats : {false, true}) {
    auto lazy_info = info_path(path, stats);
    ASSERT_TRUE(lazy_info.ok()) << lazy_info.error();
    EXPECT_EQ(to_json(lazy_info.value()), to_json(raster_info(whole.value(), stats))) << stats;
  }
  auto with_stats = info_path(path, true);
  ASSERT_TRUE(with_stats.ok()) << with_stats.error();
  const auto& ri = std::get<RasterInfo>(with_stats.value());
  ASSERT_TRUE(ri.bands[1].statistics);
  EXPECT_EQ(ri.bands[1].statistics->mean, 9.5);
  ASSERT_TRUE(ri.wgs84_extent);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace gorvex::info

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/thread_pool.h"
#include "raster_lib/raster.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"


namespace {

using kxraster::DataType;
using kxraster::kStatsFast;
using kxraster::kStatsPerSample;
using kxraster::Raster;
using kxraster::RasterData;
using kxraster::RasterStatistics;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Raster raster_of(RasterData data, double nodata) {
  const size_t n = data.len();
  const DataType t = data.data_type();
  return *Raster::from_data_native({.cols = n, .rows = 1, .nodata = nodata, .data_type = t},
                                   std::move(data));
}

Raster f64_raster(std::vector<double> v, double nodata) {
  return raster_of(RasterData(std::move(v)), nodata);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_identical(const RasterStatistics& a, const RasterStatistics& b) {
  EXPECT_TRUE(same_bits(a.min, b.min));
  EXPECT_TRUE(same_bits(a.max, b.max));
  EXPECT_TRUE(same_bits(a.mean, b.mean)) << a.mean << " vs " << b.mean;
  EXPECT_TRUE(same_bits(a.std_dev, b.std_dev)) << a.std_dev << " vs " << b.std_dev;
  EXPECT_EQ(a.valid_count, b.valid_count);
  EXPECT_EQ(a.nodata_count, b.nodata_count);
}

// ---- Behaviour on small hand-made rasters ----------------------------------

// NaN samples are no data in both modes, whatever the nodata value: numpy's
// nanmean and nanstd (and GDAL's statistics) leave them out. The writers'
// statistics (an ArcInfo grid's sta.adf) are then those of the real cells.
TEST(RasterStats, NanSamplesAreNoDataInBothModes) {
  std::vector<double> v(100000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 10 == 0) ? kNaN : static_cast<double>(i % 7);
  for (double nodata : {kNaN, -9999.0}) {
    const Raster r = f64_raster(v, nodata);
    for (uint8_t mode : {kStatsFast, kStatsPerSample}) {
      SCOPED_TRACE(::testing::Message() << "nodata " << nodata << " mode " << int(mode));
      const auto s = r.statistics_for_index_range_with_mode(0, v.size(), mode);
      EXPECT_EQ(s.nodata_count, 10000u);
      EXPECT_EQ(s.valid_count, 90000u);
      EXPECT_FALSE(std::isnan(s.mean));
      EXPECT_GT(s.std_dev, 0);
      EXPECT_EQ(s.min, 0);
      EXPECT_EQ(s.max, 6);
    }
  }
  std::vector<float> f{1.5f, std::numeric_limits<float>::quiet_NaN(), 2.5f, -9999.0f, 4.0f};
  const Raster r32 = raster_of(RasterData(std::move(f)), -9999);
  for (uint8_t mode : {kStatsFast, kStatsPerSample}) {
    const auto s = r32.statistics_for_index_range_with_mode(0, 5, mode);
    EXPECT_EQ(s.valid_count, 3u);
    EXPECT_EQ(s.nodata_count, 2u);
    EXPECT_DOUBLE_EQ(s.mean, 8.0 / 3);
  }
}

TEST(RasterStats, ToleranceOnlyOnThePerSamplePath) {
  const Raster r = f64_raster({1e12 + 50, 1e12 + 200, 1e12, 3}, 1e12);
  const auto per = r.statistics_for_index_range_with_mode(0, 4, kStatsPerSample);
  EXPECT_EQ(per.nodata_count, 2u);  // 1e12 and 1e12 + 50 (tolerance 100)
  EXPECT_EQ(per.valid_count, 2u);
  EXPECT_EQ(per.max, 1e12 + 200);
  const auto fast = r.statistics_for_index_range_with_mode(0, 4, kStatsFast);
  EXPECT_EQ(fast.nodata_count, 1u);  // exact equality only
  EXPECT_EQ(fast.valid_count, 3u);

  // Float32 storage compares with the nodata narrowed to float32: samples of
  // 0.1f match nodata 0.1 on the fast path, but lie 1.5e-9 from it, beyond
  // the per-sample tolerance of 1e-10.
  const Raster f = raster_of(RasterData(std::vector<float>{0.1f, 0.1f, 2.0f}), 0.1);
  EXPECT_EQ(f.statistics_for_index_range_with_mode(0, 3, kStatsFast).nodata_count, 2u);
  EXPECT_EQ(f.statistics_for_index_range_with_mode(0, 3, kStatsPerSample).nodata_count, 0u);

  // Integer storage has no fast path: both modes use the tolerance test.
  RasterData u8 = RasterData::from_f64_vec(DataType::U8, {255, 254, 0, 255, 10});
  const Raster b = raster_of(std::move(u8), 255);
  for (uint8_t mode : {kStatsFast, kStatsPerSample}) {
    const auto s = b.statistics_for_index_range_with_mode(0, 5, mode);
    EXPECT_EQ(s.nodata_count, 2u);
    EXPECT_EQ(s.valid_count, 3u);
    EXPECT_EQ(s.max, 254);
  }
}

TEST(RasterStats, Float32FastAndPerSampleAgreeOnCounts) {
  std::vector<float> v(70001);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 3 == 0) ? -9999.0f : 0.25f * (i % 1000);
  const Raster r = raster_of(RasterData(std::move(v)), -9999);
  const auto fast = r.statistics_for_index_range_with_mode(0, 70001, kStatsFast);
  const auto per = r.statistics_for_index_range_with_mode(0, 70001, kStatsPerSample);
  EXPECT_EQ(fast.valid_count, per.valid_count);
  EXPECT_EQ(fast.nodata_count, per.nodata_count);
  EXPECT_EQ(fast.nodata_count, 23334u);
  EXPECT_EQ(fast.min, per.min);
  EXPECT_EQ(fast.max, per.max);
  EXPECT_NEAR(fast.mean, per.mean, 1e-12 * per.max);
}

TEST(RasterStats, AllNodataAndEmptyRanges) {
  const Raster r = raster_of(RasterData::new_filled(DataType::I16, 70000, -5), -5);
  for (uint8_t mode : {kStatsFast, kStatsPerSample}) {
    const auto s = r.statistics_for_index_range_with_mode(0, 70000, mode);
    EXPECT_EQ(s.valid_count, 0u);
    EXPECT_EQ(s.nodata_count, 70000u);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 0);
    EXPECT_EQ(s.mean, 0);
    EXPECT_EQ(s.std_dev, 0);
  }
  const auto empty = r.statistics_for_index_range_with_mode(10, 10, kStatsFast);
  EXPECT_EQ(empty.nodata_count, 0u);
  EXPECT_EQ(empty.valid_count, 0u);
  const auto reversed = r.statistics_for_index_range_with_mode(20, 10, kStatsFast);
  EXPECT_EQ(reversed.nodata_count, 0u);
  // An end beyond the storage is clamped, not read.
  const auto clamped = r.statistics_for_index_range_with_mode(69990, 1u << 30, kStatsFast);
  EXPECT_EQ(clamped.nodata_count, 10u);
}

TEST(RasterStats, RangesAcrossTheParallelThresholdMatchSequential) {
  // 65535 stays on the calling thread; 65536 is four chunks; 65537 five,
  // the last of one sample. Sub-ranges start mid-band.
  std::vector<double> v(200000);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-50, 50);
  for (auto& x : v) x = u(rng);
  v[150000] = -1000;  // lone extremes inside the last sample's chunk
  v[150001] = 1000;
  const Raster r = f64_raster(v, 0.5);
  kxbase::ThreadPool pool(8);
  for (size_t len : {65535u, 65536u, 65537u}) {
    const size_t start = 150001 + 1 - len;  // the last sample is the 1000
    const auto par = r.statistics_for_index_range_with_mode(start, start + len, kStatsFast, pool);
    const auto seq = r.stats_accumulator_range_with_mode(start, start + len, kStatsFast).finish();
    EXPECT_EQ(par.valid_count, seq.valid_count) << len;
    EXPECT_EQ(par.min, seq.min) << len;
    EXPECT_EQ(par.max, 1000) << len;
    EXPECT_NEAR(par.mean, seq.mean, 1e-12);
    EXPECT_NEAR(par.std_dev, seq.std_dev, 1e-12);
  }
}

TEST(RasterStats, DeviationSurvivesALargeMean) {
  // 1e9 ± 1: sum_sq / n and mean² agree in every digit, the deviation is 1.
  std::vector<double> v(100000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = 1e9 + ((i % 2) ? 1.0 : -1.0);
  const Raster r = f64_raster(v, -9999);
  for (uint8_t mode : {kStatsFast, kStatsPerSample}) {
    EXPECT_NEAR(r.statistics_for_index_range_with_mode(0, v.size(), mode).std_dev, 1.0, 1e-9);
    EXPECT_NEAR(r.statistics_for_index_range_with_mode(0, 1001, mode).std_dev,
                std::sqrt(1.0 - 1.0 / (1001.0 * 1001.0)), 1e-9);
  }
}

TEST(RasterStats, InfiniteNodataMatchesItselfOnThePerSamplePath) {
  const double inf = std::numeric_limits<double>::infinity();
  const Raster r = f64_raster({-inf, 1, 2, 3}, -inf);
  for (uint8_t mode : {kStatsFast, kStatsPerSample}) {
    const auto s = r.statistics_for_index_range_with_mode(0, 4, mode);
    EXPECT_EQ(s.nodata_count, 1u);
    EXPECT_EQ(s.mean, 2);
  }
}

TEST(RasterStats, InfiniteOrNanSumsReportZeroDeviation) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto s = f64_raster({1, inf, 3}, -9999).statistics_for_index_range_with_mode(0, 3, 0);
  EXPECT_EQ(s.mean, inf);
  EXPECT_EQ(s.std_dev, 0);
  EXPECT_EQ(s.max, inf);
  // A NaN sample is no data, also beside a finite nodata.
  const auto n = f64_raster({1, kNaN, 3}, -9999).statistics_for_index_range_with_mode(0, 3, 1);
  EXPECT_EQ(n.valid_count, 2u);
  EXPECT_EQ(n.mean, 2);
  EXPECT_EQ(n.std_dev, 1);
  EXPECT_EQ(n.min, 1);
  EXPECT_EQ(n.max, 3);
}

// Small integer samples take the vector lanes, which must give exactly the
// sums of a one-by-one loop in index order.
template <class T>
void expect_lanes_match_ordered_loop(double nodata) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> u(std::numeric_limits<T>::min(),
                                       std::numeric_limits<T>::max());
  std::vector<T> v(100003);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 5 == 0) ? static_cast<T>(nodata) : static_cast<T>(u(rng));
  double sum = 0, sum_sq = 0, mn = INFINITY, mx = -INFINITY;
  uint64_t valid = 0;
  for (T x : v) {
    const double d = x;
    if (std::fabs(d - nodata) < std::max(std::fabs(nodata), 1.0) * 1e-10) continue;
    ++valid;
    sum += d;
    sum_sq += d * d;
    mn = std::min(mn, d);
    mx = std::max(mx, d);
  }
  const Raster r = raster_of(RasterData(std::move(v)), nodata);
  const auto a = r.stats_accumulator_range_with_mode(0, 100003, kStatsPerSample);
  EXPECT_TRUE(same_bits(a.sum, sum));
  EXPECT_TRUE(same_bits(a.sum_sq, sum_sq));
  EXPECT_EQ(a.min, mn);
  EXPECT_EQ(a.max, mx);
  EXPECT_EQ(a.valid_count, valid);
  EXPECT_EQ(a.nodata_count, 100003 - valid);
}

TEST(RasterStats, SmallIntegerLanesGiveTheOrderedSums) {
  expect_lanes_match_ordered_loop<uint8_t>(7);
  expect_lanes_match_ordered_loop<int8_t>(-128);
  expect_lanes_match_ordered_loop<uint16_t>(65535);
  expect_lanes_match_ordered_loop<int16_t>(-32768);
}

// ---- Every data type against numpy, and thread-count independence ---------

struct Case {
  std::string name;
  double nodata;
  Raster raster;
};

const char* numpy_dtype(DataType t) {
  static const char* names[] = {"uint8", "int8",   "uint16", "int16",   "uint32",
                                "int32", "uint64", "int64",  "float32", "float64"};
  return names[t.value()];
}

// Samples spread over the type's range (integers) or around an offset
// (floats); every 7th sample is `nodata_value` when given, every 11th NaN when
// `with_nan` (float types only).
template <class T>
RasterData make_samples(size_t n, uint64_t seed, std::optional<double> nodata_value,
                        bool with_nan) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      std::uniform_real_distribution<double> u(-500, 500);
      v[i] = static_cast<T>((std::is_same_v<T, float> ? 1000.0 : 1e6) + u(rng));
    } else {
      std::uniform_int_distribution<T> u(std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max());
      v[i] = u(rng);
    }
    if (nodata_value && i % 7 == 3) v[i] = static_cast<T>(*nodata_value);
    if constexpr (std::is_floating_point_v<T>) {
      if (with_nan && i % 11 == 5) v[i] = std::numeric_limits<T>::quiet_NaN();
    }
  }
  return RasterData(std::move(v));
}

// A nodata value that occurs in the data for each type.
double present_nodata(DataType t) {
  switch (t) {
    case DataType::U8: return 200;
    case DataType::I8: return -100;
    case DataType::U16: return 60000;
    case DataType::I16: return -30000;
    case DataType::U32: return 4e9;
    case DataType::I32: return -2e9;
    case DataType::U64: return 1152921504606846976.0;  // 2^60
    case DataType::I64: return -1152921504606846976.0;
    default: return -9999;
  }
}

template <class T>
void add_cases(std::vector<Case>& out) {
  constexpr DataType t = kxraster::kDataTypeOf<T>;
  constexpr bool is_float = std::is_floating_point_v<T>;
  for (size_t n : {size_t{65537}, size_t{100003}}) {
    const std::string base = std::string(t.name()) + "_" + std::to_string(n);
    const uint64_t seed = n * 31 + t.value();
    auto add = [&](const std::string& variant, double nodata, std::optional<double> present,
                   bool nan) {
      out.push_back(Case{base + "_" + variant, nodata,
                         raster_of(make_samples<T>(n, seed, present, nan), nodata)});
    };
    add("plain", -9999.5, std::nullopt, false);
    add("nodata", present_nodata(t), present_nodata(t), false);
    if constexpr (is_float) {
      add("nan_is_nodata", kNaN, std::nullopt, true);
      add("nodata_and_nan", -9999, -9999.0, true);
    }
  }
}

struct Expected {
  double min, max, mean, std_dev;
  uint64_t valid, nodata;
};

TEST(RasterStats, EveryTypeAgreesWithNumpyAndIgnoresThreadCount) {
  if (!gorvex_test::python_can_import("numpy"))
    GORVEX_ORACLE_SKIP() << "python3 with numpy is needed as the statistics oracle";

  std::vector<Case> cases;
  add_cases<uint8_t>(cases);
  add_cases<int8_t>(cases);
  add_cases<uint16_t>(cases);
  add_cases<int16_t>(cases);
  add_cases<uint32_t>(cases);
  add_cases<int32_t>(cases);
  add_cases<uint64_t>(cases);
  add_cases<int64_t>(cases);
  add_cases<float>(cases);
  add_cases<double>(cases);

  const gorvex_test::TempDir tmp("gorvex-stats");
  ASSERT_TRUE(tmp.ok());
  const std::filesystem::path dir = tmp.path();

  {
    std::ofstream manifest(dir / "manifest.txt");
    for (const Case& c : cases) {
      const auto path = dir / (c.name + ".bin");
      std::ofstream bin(path, std::ios::binary);
      bin.write(static_cast<const char*>(c.raster.data.bytes()),
                static_cast<std::streamsize>(c.raster.data.byte_len()));
      manifest << c.name << ' ' << numpy_dtype(c.raster.data_type) << ' '
               << (std::isnan(c.nodata) ? std::string("nan") : std::to_string(c.nodata)) << ' '
               << path.string() << '\n';
    }
  }
  const std::string oracle = std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/raster_lib/stats_oracle.py";
  ASSERT_EQ(gorvex_test::run_program_status({"python3", oracle, (dir / "manifest.txt").string(),
                                            (dir / "expected.txt").string()},
                                           {.timeout_s = 600})
                .exit_code,
            0);

  std::map<std::pair<std::string, int>, Expected> expected;
  std::ifstream in(dir / "expected.txt");
  std::string name, line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int mode;
    std::string mn, mx, mean, sd, valid, nodata;
    ls >> name >> mode >> mn >> mx >> mean >> sd >> valid >> nodata;
    expected[{name, mode}] = Expected{std::strtod(mn.c_str(), nullptr),
                                      std::strtod(mx.c_str(), nullptr),
                                      std::strtod(mean.c_str(), nullptr),
                                      std::strtod(sd.c_str(), nullptr),
                                      std::stoull(valid), std::stoull(nodata)};
  }
  ASSERT_EQ(expected.size(), cases.size() * 2);

  kxbase::ThreadPool one(1), eight(8);
  for (const Case& c : cases) {
    for (uint8_t mode : {kStatsFast, kStatsPerSample}) {
      SCOPED_TRACE(c.name + " mode " + std::to_string(mode));
      const Raster& r = c.raster;
      const auto s1 = r.statistics_for_index_range_with_mode(0, r.data.len(), mode, one);
      const auto s8 = r.statistics_for_index_range_with_mode(0, r.data.len(), mode, eight);
      expect_identical(s1, s8);

      const Expected& e = expected.at({c.name, mode});
      EXPECT_EQ(s8.valid_count, e.valid);
      EXPECT_EQ(s8.nodata_count, e.nodata);
      EXPECT_EQ(s8.min, e.min);
      EXPECT_EQ(s8.max, e.max);
      const double scale = std::max(std::fabs(e.min), std::fabs(e.max));
      if (std::isnan(e.mean)) {
        EXPECT_TRUE(std::isnan(s8.mean));
        EXPECT_EQ(s8.std_dev, 0);
      } else {
        EXPECT_NEAR(s8.mean, e.mean, 1e-13 * scale);
        EXPECT_NEAR(s8.std_dev, e.std_dev, 1e-11 * e.std_dev);
      }
    }
  }
}

}  // namespace

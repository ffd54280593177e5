#include "core/ops/calc/chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "eval_util.h"

namespace {

using namespace calc_test;
using kxraster::DataType;

std::string out_of(const Arr& r, DataType t) {
  std::vector<double> v(r.size());
  to_output(r, t, v.data(), v.size());
  std::string s;
  for (double x : v) s += (s.empty() ? "" : ",") + show_float(x);
  return s;
}

TEST(ToOutput, RoundsClampsAndConvertsIntoTheOutputType) {
  const double nan = std::nan("");
  EXPECT_EQ(out_of(floats(DType::F64, {2.5, -0.4, 300.7, nan, -0.6}), DataType::U8), "3.0,0.0,255.0,0.0,0.0");
  EXPECT_EQ(out_of(floats(DType::F64, {-2.5, 2.5, 1e300, -INFINITY}), DataType::I16), "-3.0,3.0,32767.0,-32768.0");
  EXPECT_EQ(out_of(floats(DType::F64, {1e300, -1e300, INFINITY, nan}), DataType::I64),
            "9.223372036854776e18,-9.223372036854776e18,9.223372036854776e18,0.0");
  EXPECT_EQ(out_of(floats(DType::F64, {1e300, -1.0, nan}), DataType::U64), "1.8446744073709552e19,0.0,0.0");
  EXPECT_EQ(out_of(ints(DType::I64, {-5, 300}), DataType::U64), "0.0,300.0");
  EXPECT_EQ(out_of(ints(DType::I64, {-5, 300}), DataType::U8), "0.0,255.0");
  EXPECT_EQ(out_of(ints(DType::I64, {16777217}), DataType::F32), "16777216.0");
  EXPECT_EQ(out_of(ints(DType::I64, {16777217}), DataType::F64), "16777217.0");
  EXPECT_EQ(out_of(floats(DType::F64, {0.1, 1e300}), DataType::F32), "0.10000000149011612,inf");
  EXPECT_EQ(out_of(bools({1, 0}), DataType::F32), "1.0,0.0");
  // float32 results round in single precision: 0.49999997f + 0.5f is 1.0f.
  EXPECT_EQ(out_of(floats(DType::F32, {0.4999999701976776}), DataType::I32), "1.0");
  EXPECT_EQ(out_of(floats(DType::F64, {0.4999999701976776}), DataType::I32), "0.0");
}

TEST(RunChunks, ReportsTheLowestFailingChunkWhateverFinishesFirst) {
  std::atomic<int> ran{0};
  auto r = run_chunks(3, [&](size_t k) -> gorvex::Result<void> {
    ++ran;
    if (k == 0) return {};
    if (k == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return kxbase::Err(gorvex::Error::invalid_argument("chunk " + std::to_string(k)));
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "chunk 1");
  EXPECT_GE(ran.load(), 2);
  EXPECT_TRUE(run_chunks(0, [](size_t) -> gorvex::Result<void> { return {}; }).ok());
}

kxraster::Raster make(DataType t, size_t cols, size_t rows, std::vector<double> values, size_t bands = 1) {
  auto r = kxraster::Raster::from_data({.cols = cols, .rows = rows, .bands = bands, .data_type = t}, std::move(values));
  return std::move(r).value();
}

struct BandFixture {
  kxraster::Raster a = make(DataType::U8, 3, 2, {1, 2, 3, 4, 5, 6});
  kxraster::Raster b = make(DataType::F32, 3, 2, {0.5, -9, 1.5, -9, 2.5, NAN});
  Expr expr;
  BandJob job(const std::string& text, std::optional<Val> out_nodata, DataType out, size_t chunk_len = 3) {
    expr = std::move(Expr::parse(text)).value();
    BandJob j;
    j.chunk_len = chunk_len;
    j.total = 6;
    j.inputs = {{"A", &a, 1}, {"B", &b, 1}};
    j.nodata = {std::nullopt, -9.0};
    j.expr = &expr;
    j.out_nodata = std::move(out_nodata);
    j.out_type = out;
    return j;
  }
};

std::string band_of(const BandJob& job) {
  // The band lands in the middle of a larger output, which keeps its other samples.
  auto out = kxraster::RasterData::new_filled(job.out_type, job.total + 2, 7);
  auto r = eval_band(job, out, 1);
  if (!r.ok()) return "error: " + r.error().text();
  EXPECT_EQ(out.get_f64(0), 7);
  EXPECT_EQ(out.get_f64(job.total + 1), 7);
  std::string s;
  for (size_t i = 1; i <= job.total; ++i) s += (s.empty() ? "" : ",") + show_float(out.get_f64(i));
  return s;
}

TEST(EvalBand, MasksNodataOfEveryInputAndBroadcastsScalars) {
  BandFixture f;
  // B is nodata at pixels 1 and 3, even where the expression does not name B.
  EXPECT_EQ(band_of(f.job("A * 2", Val::integer(255), DataType::U8)), "2.0,255.0,6.0,255.0,10.0,12.0");
  EXPECT_EQ(band_of(f.job("1", Val::integer(255), DataType::U8, 1)), "1.0,255.0,1.0,255.0,1.0,1.0");
  EXPECT_EQ(band_of(f.job("1", std::nullopt, DataType::I8, 4)), "1.0,1.0,1.0,1.0,1.0,1.0");
  // NaN output nodata: masked pixels NaN, a NaN result elsewhere stays.
  EXPECT_EQ(band_of(f.job("B", Val::real(NAN), DataType::F32)), "0.5,NaN,1.5,NaN,2.5,NaN");
  EXPECT_EQ(band_of(f.job("A + B", Val::real(-1e300), DataType::F64)), "1.5,-1e300,4.5,-1e300,7.5,NaN");
  EXPECT_EQ(band_of(f.job("A / 0", std::nullopt, DataType::F32, 6)), "inf,inf,inf,inf,inf,inf");
}

TEST(EvalBand, NanNodataMasksNothingAndTheLowestChunkErrorWins) {
  BandFixture f;
  BandJob j = f.job("B * 1", Val::integer(0), DataType::F64, 2);
  j.nodata = {std::nullopt, NAN};
  EXPECT_EQ(band_of(j), "0.5,-9.0,1.5,-9.0,2.5,NaN");
  EXPECT_EQ(band_of(f.job("A + 300", std::nullopt, DataType::F64, 1)),
            "error: Python integer 300 out of bounds for uint8");
}

TEST(EvalBand, AllBandsInputReadsTheOutputBand) {
  BandFixture f;
  kxraster::Raster multi = make(DataType::I16, 3, 2, {1, 1, 1, 1, 1, 1, 7, 7, 7, 7, 7, 7}, 2);
  BandJob j = f.job("M + A", std::nullopt, DataType::I16, 6);
  j.inputs.push_back({"M", &multi, 1});
  j.nodata.push_back(std::nullopt);
  j.all_bands_input = 2;
  j.out_band = 1;
  EXPECT_EQ(band_of(j), "8.0,9.0,10.0,11.0,12.0,13.0");
}

}  // namespace

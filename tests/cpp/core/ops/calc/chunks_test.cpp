#include "core/ops/calc/chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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

namespace {

// Serves rows of an in-memory raster, records every read, and can fail.
class FakeRows : public RowSource {
 public:
  FakeRows(const kxraster::Raster& r, size_t block) : r_(r), block_(block) {}
  gorvex::Result<void> read_rows(size_t band, size_t row0, size_t count, kxraster::RasterData& out) override {
    std::lock_guard<std::mutex> lock(mu_);
    reads.emplace_back(row0, count);
    if (fail_from && row0 + count > *fail_from) return kxbase::Err(gorvex::Error::invalid_data("broken block at row " + std::to_string(row0)));
    out = kxraster::RasterData::new_filled(r_.data_type, count * r_.cols, 0);
    for (size_t i = 0; i < count * r_.cols; ++i) out.set_f64(i, r_.data.get_f64(band * r_.rows * r_.cols + row0 * r_.cols + i));
    return {};
  }
  size_t block_rows() const override { return block_; }
  gorvex::Result<gorvex::RasterDataset> read_all() override { return gorvex::RasterDataset{r_, false}; }

  std::vector<std::pair<size_t, size_t>> reads;
  std::optional<size_t> fail_from;

 private:
  const kxraster::Raster& r_;
  size_t block_;
  std::mutex mu_;
};

std::string band_text(const kxraster::RasterData& d) {
  std::string s;
  for (size_t i = 0; i < d.len(); ++i) s += (s.empty() ? "" : ",") + show_float(d.get_f64(i));
  return s;
}

// Inputs read on demand give the samples the same inputs give in memory,
// whether the lanes or the general evaluator run, with each stored block
// read once, and a failing read fails the band with the lowest chunk's error.
TEST(EvalBand, InputsReadOnDemandGiveTheSamplesOfInputsInMemory) {
  constexpr size_t kCols = 4, kRows = 11;
  std::vector<double> av, bv;
  for (size_t i = 0; i < 2 * kCols * kRows; ++i) {
    av.push_back(static_cast<double>(i % 7) - 2.5);
    bv.push_back(static_cast<double>(i % 5) + 0.1);
  }
  kxraster::Raster a = make(DataType::F32, kCols, kRows, av, 2);
  kxraster::Raster b = make(DataType::I16, kCols, kRows, std::vector<double>(bv.begin(), bv.begin() + kCols * kRows));
  kxraster::Raster header = a;  // what the checks see; its samples are never read on demand
  // The first runs in float lanes (B, an integer input, masks nothing there).
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"(A - 1.5) / (A + 3)", std::nullopt}, {"A * B", 3.0}, {"A > 0", 3.0}};
  for (const auto& [text, b_nodata] : cases) {
    SCOPED_TRACE(text);
    const Expr e = std::move(Expr::parse(text)).value();
    BandJob j;
    j.chunk_len = 2 * kCols;  // two rows, rounded up to the three-row blocks
    j.total = kCols * kRows;
    j.cols = kCols;
    j.inputs = {{"A", &a, 1}, {"B", &b, 1}};
    j.nodata = {0.5, b_nodata};
    j.all_bands_input = 0;
    j.out_band = 1;
    j.expr = &e;
    j.out_nodata = Val::real(-1);
    j.out_type = DataType::F32;
    auto in_memory = kxraster::RasterData::new_filled(DataType::F32, j.total, 0);
    ASSERT_TRUE(eval_band(j, in_memory, 0).ok());

    FakeRows rows(a, 3);
    j.inputs[0] = {"A", &header, 1, &rows};
    auto on_demand = kxraster::RasterData::new_filled(DataType::F32, j.total, 0);
    ASSERT_TRUE(eval_band(j, on_demand, 0).ok());
    EXPECT_EQ(band_text(on_demand), band_text(in_memory));
    std::sort(rows.reads.begin(), rows.reads.end());
    EXPECT_EQ(rows.reads, (std::vector<std::pair<size_t, size_t>>{{0, 3}, {3, 3}, {6, 3}, {9, 2}}));

    rows.fail_from = 5;
    auto failed = kxraster::RasterData::new_filled(DataType::F32, j.total, 0);
    auto r = eval_band(j, failed, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "broken block at row 3");
  }
}

}  // namespace

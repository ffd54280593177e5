#include "core/ops/calc/lanes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/ops/calc/chunks.h"
#include "eval_util.h"

namespace {

using namespace calc_test;
using kxraster::DataType;

kxraster::Raster make(DataType t, size_t cols, size_t rows, std::vector<double> values, size_t bands = 1) {
  auto r = kxraster::Raster::from_data({.cols = cols, .rows = rows, .bands = bands, .data_type = t}, std::move(values));
  return std::move(r).value();
}

// Values where single and double precision, rounding to integers, and the
// special floats part ways. 0.1 and 1/3 are not floats, 16777217 is not a
// float32, 0.49999997 + 0.5 rounds up in single precision only.
std::vector<double> awkward(size_t n, double shift) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> base = {0.1,   1.0 / 3,  -2.5,        2.5,       -0.0,        0.0,     NAN,
                                    inf,   -inf,     3.0e38,      -3.0e38,   1e-40,       7.0,     16777217.0,
                                    255.5, -128.5,   0.49999997, 65535.49, -1e300 + 0, 4294967295.6};
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = base[(i + static_cast<size_t>(shift)) % base.size()] * (i % 3 == 2 ? -1.5 : 1);
  return v;
}

struct Inputs {
  static constexpr size_t kCols = 61, kRows = 67;  // several lanes, a short last one
  kxraster::Raster a = make(DataType::F32, kCols, kRows, awkward(kCols * kRows, 0));
  kxraster::Raster b = make(DataType::F32, kCols, kRows, awkward(kCols * kRows, 7));
  kxraster::Raster c = make(DataType::F64, kCols, kRows, awkward(kCols * kRows, 3));
  // Two bands; the second one is read.
  kxraster::Raster d = make(DataType::F32, kCols, kRows, [] {
    auto v = awkward(2 * kCols * kRows, 5);
    return v;
  }(), 2);
};

struct Case {
  const char* expr;
  std::vector<std::optional<double>> nodata;  // A, B, C, D
  std::optional<Val> out_nodata;
};

BandJob job_of(const Inputs& in, const Expr& e, const Case& c, DataType out) {
  BandJob j;
  j.total = Inputs::kCols * Inputs::kRows;
  j.chunk_len = 997;
  j.inputs = {{"A", &in.a, 1}, {"B", &in.b, 1}, {"C", &in.c, 1}, {"D", &in.d, 2}};
  j.nodata = c.nodata;
  j.nodata.resize(4);
  j.expr = &e;
  j.out_nodata = c.out_nodata;
  j.out_type = out;
  return j;
}

std::vector<LaneInput> lane_inputs(const BandJob& j) {
  std::vector<LaneInput> v;
  for (size_t i = 0; i < j.inputs.size(); ++i) {
    const auto& r = *j.inputs[i].raster;
    v.push_back({j.inputs[i].name, &r.data, (j.inputs[i].band - 1) * r.rows * r.cols, j.nodata[i], true});
  }
  return v;
}

// The lanes give the general evaluator's samples bit for bit, whatever the
// output type, masking and mix of float32 and float64 inputs.
TEST(FloatLanes, GiveTheGeneralEvaluatorsSamplesBitForBit) {
  const std::vector<Case> cases = {
      {"(B - A) / (B + A)", {}, std::nullopt},
      {"(B - A) / (B + A)", {-2.5, 7.0}, Val::real(3.402823466e38)},
      {"(B - A) / (B + A)", {NAN, std::nullopt}, Val::integer(255)},  // NaN nodata masks nothing
      {"A * 0.1 + 3", {0.1}, std::nullopt},                           // masks, no output nodata
      {"-A / 3 - -B", {}, Val::real(-1)},
      {"A - C", {std::nullopt, std::nullopt, 7.0}, Val::real(NAN)},   // float32 meets float64
      {"C * 2.5 - A * (2 + 3)", {}, std::nullopt},
      {"+A", {1e-40}, Val::integer(-5)},
      {"1 / A + pi", {}, std::nullopt},
      {"A * 1e40", {}, std::nullopt},                                 // the scalar overflows float32
      {"A + 16777217", {}, std::nullopt},                             // a weak int rounded to float32
      {"D * A", {std::nullopt, std::nullopt, std::nullopt, 255.5}, Val::real(0.5)},
      {"A / 0", {}, std::nullopt},
  };
  const DataType outs[] = {DataType::F32, DataType::F64, DataType::U8,  DataType::I8,  DataType::I16,
                           DataType::U16, DataType::U32, DataType::I32, DataType::U64, DataType::I64};
  Inputs in;
  for (const Case& c : cases) {
    const Expr e = std::move(Expr::parse(c.expr)).value();
    for (DataType out : outs) {
      SCOPED_TRACE(std::string(c.expr) + " -> " + kxraster::DataType(out).name());
      const BandJob j = job_of(in, e, c, out);
      ASSERT_TRUE(FloatProgram::compile(e, lane_inputs(j), j.out_nodata).has_value());
      auto fast = kxraster::RasterData::new_filled(out, j.total, 0);
      ASSERT_TRUE(eval_band(j, fast, 0).ok());
      auto general = kxraster::RasterData::new_filled(out, j.total, 0);
      const size_t chunks = (j.total + j.chunk_len - 1) / j.chunk_len;
      for (size_t k = 0; k < chunks; ++k) ASSERT_TRUE(eval_chunk(j, k, general, 0).ok());
      ASSERT_EQ(fast.byte_len(), general.byte_len());
      for (size_t i = 0; i < j.total; ++i) {
        if (std::memcmp(static_cast<const char*>(fast.bytes()) + i * out.size_bytes(),
                        static_cast<const char*>(general.bytes()) + i * out.size_bytes(), out.size_bytes()) != 0) {
          ADD_FAILURE() << "sample " << i << ": " << show_float(fast.get_f64(i)) << " vs "
                        << show_float(general.get_f64(i));
          break;
        }
      }
    }
  }
}

// Everything outside + - * / over float inputs stays with the general
// evaluator, as do integer inputs that are read only for their nodata.
TEST(FloatLanes, LeaveOtherExpressionsAndInputsToTheGeneralEvaluator) {
  kxraster::Raster a = make(DataType::F32, 2, 1, {1, 2});
  kxraster::Raster i = make(DataType::I16, 2, 1, {1, 2});
  struct Row {
    const char* expr;
    bool int_masks;  // the integer input has a nodata value
    bool compiles;
  };
  const Row rows[] = {
      {"A * 2 - 1", false, true},   {"A * 2 - 1", true, false}, {"I + 1", false, false},
      {"A + I", false, false},      {"A ** 2", false, false},   {"A // 2", false, false},
      {"A % 2", false, false},      {"A + True", false, false}, {"sqrt(A)", false, false},
      {"A > 1", false, false},      {"1 + 2", false, false},    {"~A", false, false},
      {"A + 1 // 0", false, false},  // the scalar's error belongs to the general path
      {"A + sqrt(2)", false, false},  // a strong float64 scalar
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expr);
    const Expr e = std::move(Expr::parse(r.expr)).value();
    std::vector<LaneInput> inputs = {{"A", &a.data, 0, std::nullopt, true},
                                     {"I", &i.data, 0, r.int_masks ? std::optional<double>(0) : std::nullopt,
                                      r.int_masks || std::string(r.expr).find('I') != std::string::npos}};
    EXPECT_EQ(FloatProgram::compile(e, inputs, std::nullopt).has_value(), r.compiles);
  }
}

}  // namespace

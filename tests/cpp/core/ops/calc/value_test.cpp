#include "core/ops/calc/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "eval_util.h"

namespace {

using namespace calc_test;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(DTypeParse, AcceptsNumpyNamesInAnyCaseAndNothingElse) {
  struct Row {
    const char* name;
    const char* type;  // nullptr: refused
  };
  for (const Row& r : {Row{"BYTE", "uint8"}, Row{"Int", "int64"}, Row{"FLOAT", "float64"}, Row{"half", "float16"},
                       Row{"Float32", "float32"}, Row{"UINT16", "uint16"}, Row{"bool_", "bool"}, Row{"intc", "int32"},
                       Row{"uintc", "uint32"}, Row{"uint", "uint64"}, Row{"intp", "int64"}, Row{"single", "float32"},
                       Row{"double", "float64"}, Row{"short", "int16"}, Row{"ushort", "uint16"}, Row{"ubyte", "uint8"},
                       Row{"", nullptr}, Row{"float128", nullptr}, Row{"complex64", nullptr}, Row{" int8", nullptr},
                       Row{"i8", nullptr}}) {
    auto t = DType::parse(r.name);
    if (r.type == nullptr) EXPECT_FALSE(t.has_value()) << r.name;
    else {
      ASSERT_TRUE(t.has_value()) << r.name;
      EXPECT_STREQ(t->name(), r.type) << r.name;
    }
  }
}

TEST(Promote, MatchesNumpysTableAndIsSymmetric) {
  // Rows and columns in DType order; the promotion table of NumPy 2.
  const char* const table =
      "bool uint8 int8 uint16 int16 uint32 int32 uint64 int64 float16 float32 float64\n"
      "uint8 uint8 int16 uint16 int16 uint32 int32 uint64 int64 float16 float32 float64\n"
      "int8 int16 int8 int32 int16 int64 int32 float64 int64 float16 float32 float64\n"
      "uint16 uint16 int32 uint16 int32 uint32 int32 uint64 int64 float32 float32 float64\n"
      "int16 int16 int16 int32 int16 int64 int32 float64 int64 float32 float32 float64\n"
      "uint32 uint32 int64 uint32 int64 uint32 int64 uint64 int64 float64 float64 float64\n"
      "int32 int32 int32 int32 int32 int64 int32 float64 int64 float64 float64 float64\n"
      "uint64 uint64 float64 uint64 float64 uint64 float64 uint64 float64 float64 float64 float64\n"
      "int64 int64 int64 int64 int64 int64 int64 float64 int64 float64 float64 float64\n"
      "float16 float16 float16 float32 float32 float64 float64 float64 float64 float16 float32 float64\n"
      "float32 float32 float32 float32 float32 float64 float64 float64 float64 float32 float32 float64\n"
      "float64 float64 float64 float64 float64 float64 float64 float64 float64 float64 float64 float64\n";
  std::istringstream in(table);
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 12; ++b) {
      std::string want;
      in >> want;
      const DType da = static_cast<DType::Value>(a), db = static_cast<DType::Value>(b);
      EXPECT_STREQ(promote(da, db).name(), want.c_str()) << da.name() << " " << db.name();
    }
  }
}

TEST(ResultType, WeakScalarsAdoptTheArrayType) {
  struct Row {
    Val a, b;
    const char* want;
  };
  const Val u8 = Val::arr(ints(DType::U8, {1})), b = Val::arr(bools({1})), i32 = Val::arr(ints(DType::I32, {1})),
            f32 = Val::arr(floats(DType::F32, {1}));
  const i128 two63 = static_cast<i128>(1) << 63;
  for (const Row& r : {Row{u8, Val::integer(300), "uint8"}, Row{b, Val::integer(1), "int64"},
                       Row{i32, Val::real(1.5), "float64"}, Row{f32, Val::real(1.5), "float32"},
                       Row{Val::integer(1), Val::real(2.0), "float64"}, Row{Val::integer(two63), Val::integer(1), "float64"},
                       Row{Val::integer(two63), Val::integer(two63), "uint64"}, Row{Val::integer(-1), Val::integer(1), "int64"},
                       Row{Val::integer(1), b, "int64"}}) {
    auto t = result_type(r.a, r.b);
    ASSERT_TRUE(t.ok());
    EXPECT_STREQ(t.value().name(), r.want);
  }
  auto big = result_type(Val::integer(static_cast<i128>(1) << 64), Val::integer(1));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().text(), "Python integer 18446744073709551616 too large to convert to a NumPy integer");
}

TEST(Strong, WeakIntegersBecomeInt64OrUint64OrFail) {
  const i128 two63 = static_cast<i128>(1) << 63, two64 = static_cast<i128>(1) << 64;
  EXPECT_EQ(show(Val::integer(two64 - 1).strong()), "uint64[18446744073709551615]");
  EXPECT_EQ(show(Val::integer(-two63).strong()), "int64[-9223372036854775808]");
  EXPECT_EQ(show(Val::integer(two63 - 1).strong()), "int64[9223372036854775807]");
  EXPECT_EQ(show(Val::integer(two64).strong()),
            "error: Python integer 18446744073709551616 too large to convert to a NumPy integer");
  EXPECT_EQ(show(Val::integer(-two63 - 1).strong()),
            "error: Python integer -9223372036854775809 too large to convert to a NumPy integer");
  EXPECT_EQ(show(Val::real(2.5).strong()), "float64[2.5]");
}

TEST(ValTo, RangeCheckOnlyWhenAsked) {
  EXPECT_EQ(show(Val::integer(300).to(DType::U8, true)), "error: Python integer 300 out of bounds for uint8");
  EXPECT_EQ(show(Val::integer(-1).to(DType::U16, true)), "error: Python integer -1 out of bounds for uint16");
  EXPECT_EQ(show(Val::integer(300).to(DType::U8, false)), "uint8[44]");
  EXPECT_EQ(show(Val::integer(2).to(DType::Bool, true)), "bool[true]");
  const i128 big = static_cast<i128>(1) << 70;
  EXPECT_EQ(show(Val::integer(big).to(DType::I64, false)), "int64[1180591620717411303424]");
  EXPECT_EQ(show(Val::integer(16777217).to(DType::F32, false)), "float32[16777216.0]");
}

TEST(Cast, FloatsToIntegersGiveNumpysValuesForNanInfinityAndOutOfRange) {
  // NaN, +inf, -inf, 1e300, -1e300, 1e10, -1.5, 300.7 to every integer dtype.
  const Arr src = floats(DType::F64, {kNaN, kInf, -kInf, 1e300, -1e300, 1e10, -1.5, 300.7});
  struct Row {
    DType t;
    const char* want;
  };
  for (const Row& r : {
           Row{DType::U8, "uint8[0,0,0,0,0,0,255,44]"},
           Row{DType::I8, "int8[0,0,0,0,0,0,-1,44]"},
           Row{DType::U16, "uint16[0,0,0,0,0,0,65535,300]"},
           Row{DType::I16, "int16[0,0,0,0,0,0,-1,300]"},
           Row{DType::I32, "int32[-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,-2147483648,-1,300]"},
           Row{DType::U32, "uint32[0,0,0,0,0,1410065408,4294967295,300]"},
           Row{DType::I64, "int64[-9223372036854775808,-9223372036854775808,-9223372036854775808,"
                           "-9223372036854775808,-9223372036854775808,10000000000,-1,300]"},
           Row{DType::U64, "uint64[9223372036854775808,9223372036854775808,9223372036854775808,"
                           "9223372036854775808,9223372036854775808,10000000000,18446744073709551615,300]"},
       }) {
    EXPECT_EQ(show(src.cast(r.t)), r.want) << r.t.name();
  }
}

TEST(Cast, IntegersWrapAndFloatsRoundToTheirPrecision) {
  EXPECT_EQ(show(ints(DType::I32, {70000, -1}).cast(DType::U16)), "uint16[4464,65535]");
  EXPECT_EQ(show(ints(DType::U64, {static_cast<long long>(-1)}).cast(DType::I64)), "int64[-1]");
  EXPECT_EQ(show(ints(DType::I16, {-1}).cast(DType::Bool)), "bool[true]");
  EXPECT_EQ(show(floats(DType::F64, {kNaN, -0.0, 0.0}).cast(DType::Bool)), "bool[true,false,false]");
  EXPECT_EQ(show(floats(DType::F64, {0.1}).cast(DType::F32)), "float32[0.10000000149011612]");
  EXPECT_EQ(show(floats(DType::F64, {0.1, 65519, 65520, -1e6, 1e-8, 6e-8, 3.0e-5}).cast(DType::F16)),
            "float16[0.0999755859375,65504.0,inf,-inf,0.0,5.960464477539063e-8,2.9981136322021484e-5]");
  EXPECT_EQ(show(floats(DType::F64, {3.5e38, 1e300}).cast(DType::F32)), "float32[inf,inf]");
  const Arr same = floats(DType::F64, {kNaN, -0.0});
  EXPECT_EQ(show(same.cast(DType::F64)), "float64[NaN,-0.0]");
}

TEST(Views, IntegerAndBooleanViewsOfFloats) {
  const Arr f = floats(DType::F64, {kNaN, -2.7, 1e300, -1e300});
  const View<i128> iv = f.ints();
  EXPECT_EQ(iv[0], 0);
  EXPECT_EQ(iv[1], -2);
  EXPECT_EQ(iv[2], kI128Max);
  EXPECT_EQ(iv[3], kI128Min);
  const View<uint8_t> tv = floats(DType::F64, {kNaN, -0.0, 0.0}).truth();
  EXPECT_EQ(tv[0] + tv[1] * 2 + tv[2] * 4, 1);
}

}  // namespace

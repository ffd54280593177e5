// Operators and element-wise kernels, through evaluated expressions.
#include <gtest/gtest.h>

#include "core/ops/calc/kernels.h"
#include "eval_util.h"

namespace {

using namespace calc_test;

class Operators : public ::testing::TestWithParam<Case> {};

TEST_P(Operators, EvaluateLikeNumpyAndPython) {
  EXPECT_EQ(show(run(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    WeakScalars, Operators,
    ::testing::Values(
        Case{"7 // -2", "int -4"}, Case{"-7 % 2", "int 1"}, Case{"7 % -2", "int -1"}, Case{"7.5 // 2", "float 3.0"},
        Case{"-7.5 // 2", "float -4.0"}, Case{"-7.5 % 2", "float 0.5"}, Case{"7.5 % -2", "float -0.5"},
        Case{"4.0 % -2", "float -0.0"}, Case{"-0.0 // 1.0", "float -0.0"},
        Case{"5.0 % -0.0", "error: division by zero"}, Case{"1 / 0", "error: division by zero"},
        Case{"1.0 / 0.0", "error: division by zero"}, Case{"1 // 0", "error: division by zero"},
        Case{"1 % 0.0", "error: division by zero"}, Case{"1 / 2", "float 0.5"},
        Case{"2 ** 127", "error: integer overflow"}, Case{"2 ** 126", "int 85070591730234615865843651857942052864"},
        Case{"(-2) ** 127", "int -170141183460469231731687303715884105728"},
        Case{"1 ** 4294967296", "int 1"}, Case{"0 ** 4294967296", "int 0"}, Case{"(-1) ** 4294967297", "int -1"},
        Case{"(-1) ** 4294967296", "int 1"}, Case{"2 ** 4294967296", "error: integer overflow"}, Case{"2 ** -2", "float 0.25"}, Case{"0 ** 0", "int 1"},
        Case{"0 ** -1", "float inf"}, Case{"2.0 ** 0.5", "float 1.4142135623730951"},
        Case{"3 & 5.0", "error: bitwise operators need integers"}, Case{"6 & 3 | 8 ^ 1", "int 11"},
        Case{"2 ** 64 * 2 ** 63", "error: integer overflow"},
        Case{"-(2 ** 126) * 2 - 1", "error: integer overflow"},
        Case{"-(2 ** 126) * 2 // -1", "error: integer overflow"},
        Case{"-(2 ** 126) * 2 % -1", "error: integer overflow"},
        Case{"-(-(2 ** 126) * 2)", "error: integer overflow"},
        Case{"~5", "int -6"}, Case{"-2.0", "float -2.0"}, Case{"~1.5", "error: ~ needs an integer"},
        Case{"pi", "float 3.141592653589793"}, Case{"e", "float 2.718281828459045"}, Case{"NINF", "float -inf"},
        Case{"nan", "float NaN"}, Case{"Infinity", "float inf"}, Case{"euler_gamma", "float 0.5772156649015329"},
        Case{"Pi", "error: name 'Pi' is not defined"}));

INSTANTIATE_TEST_SUITE_P(
    Arrays, Operators,
    ::testing::Values(
        Case{"u8 + 100", "uint8[44]"}, Case{"u8 + 300", "error: Python integer 300 out of bounds for uint8"},
        Case{"u8 + 1.5", "float64[201.5]"}, Case{"u8 / 300", "float64[0.6666666666666666]"},
        Case{"300 / u8", "float64[1.5]"}, Case{"u8 / -1", "float64[-200.0]"}, Case{"u8 / 2 ** 70", "float64[1.6940658945086007e-19]"},
        Case{"t / 300", "float64[0.0033333333333333335]"}, Case{"u8 // 300", "error: Python integer 300 out of bounds for uint8"},
        Case{"u8 / 2", "float64[100.0]"}, Case{"u8 - 201", "uint8[255]"}, Case{"u8 + i8", "int16[212]"},
        Case{"i16 // 0", "int16[0,0]"}, Case{"i16 % 0", "int16[0,0]"}, Case{"i16 // 2", "int16[3,-4]"},
        Case{"i16 % 2", "int16[1,1]"}, Case{"f32 // 0.0", "float32[inf]"}, Case{"f64 % 0.0", "float64[NaN,NaN]"},
        Case{"f64 / 0", "float64[inf,-inf]"}, Case{"(f64 - f64) / 0", "float64[NaN,NaN]"},
        Case{"-f64 // 0.0", "float64[-inf,inf]"},
        Case{"i8 ** -1", "error: integers to negative integer powers are not allowed"}, Case{"i8 ** 2", "int8[-112]"},
        Case{"i64 ** 0", "int64[1,1]"},
        Case{"t + t", "bool[true]"}, Case{"t * False", "bool[false]"},
        Case{"t - t", "error: the - operator is not supported for booleans; use ^ or logical_xor"},
        Case{"t // t", "int8[1]"}, Case{"t / t", "float64[1.0]"}, Case{"t ** t", "int8[1]"},
        Case{"b ^ t", "bool[false,true]"}, Case{"t + 1", "int64[2]"},
        Case{"(i32 > 0) & (i32 < 5)", "bool[false,false]"}, Case{"~(i32 > 0)", "bool[false,true]"},
        Case{"-(i32 > 0)", "error: the - operator is not supported for booleans"},
        Case{"f32 & 1", "error: bitwise operators are not supported for float32"},
        Case{"~f32", "error: ~ is not supported for float32"}, Case{"-u8", "uint8[56]"}, Case{"~u16", "uint16[65535,65532]"},
        Case{"~i8", "int8[-13]"}, Case{"-fnan", "float64[NaN,-1.0,0.0]"}, Case{"+u8", "uint8[200]"},
        Case{"f32 / 3", "float32[0.3333333432674408]"}, Case{"f16 / 3", "float16[0.333251953125]"},
        Case{"f32x ** 0.5", "float32[2.0,3.0]"}, Case{"f32x ** 2", "float32[16.0,81.0]"},
        Case{"f32x ** -1", "float32[0.25,0.1111111119389534]"},
        Case{"e3 + e4", "error: operands could not be broadcast together (3 and 4 elements)"},
        Case{"e0 + t", "float64[]"}, Case{"e0 < 1", "bool[]"}, Case{"i64 + 2 ** 70",
                                                                    "error: Python integer 1180591620717411303424 out of bounds for int64"}));

INSTANTIATE_TEST_SUITE_P(
    Comparisons, Operators,
    ::testing::Values(
        Case{"1 < e3 < 3", "bool[false,true,false]"}, Case{"1 < 2 < 3", "bool[true]"},
        Case{"u8 < 300", "bool[true]"}, Case{"u8 == -1", "bool[false]"}, Case{"i64 < 2 ** 70", "bool[true,true]"},
        Case{"fnan != nan", "bool[true,true,true]"}, Case{"fnan == nan", "bool[false,false,false]"},
        Case{"fnan >= -0.0", "bool[false,true,true]"}, Case{"2 ** 70 < 1", "error: Python integer "
                                                                            "1180591620717411303424 too large to "
                                                                            "convert to a NumPy integer"},
        Case{"e3 < e4", "error: operands could not be broadcast together (3 and 4 elements)"},
        Case{"e3 > 0 > e2", "error: operands could not be broadcast together (3 and 2 elements)"},
        Case{"f32 == 1.00000001", "bool[true]"}, Case{"f32 == 1.0000001", "bool[false]"}, Case{"u8 > 199.5", "bool[true]"}));

INSTANTIATE_TEST_SUITE_P(
    Logic, Operators,
    ::testing::Values(
        Case{"not 0", "bool[true]"}, Case{"2 and 0", "bool[false]"}, Case{"0 or 2.5", "bool[true]"},
        Case{"b and t", "bool[true,false]"}, Case{"not fnan", "bool[false,false,true]"},
        Case{"e3 and e2", "error: operands could not be broadcast together (3 and 2 elements)"},
        Case{"not 2 ** 70", "error: Python integer 1180591620717411303424 too large to convert to a NumPy integer"},
        Case{"c or e0", "error: operands could not be broadcast together (3 and 0 elements)"},
        Case{"undefined_name + 1", "error: name 'undefined_name' is not defined"}));

TEST(Kernels, IntegerRowsWrapAndDivideLikeNumpy) {
  auto k = [](ArithOp op, Arr a, Arr b, DType t) { return show(arith(op, std::move(a), std::move(b), t)); };
  EXPECT_EQ(k(ArithOp::Add, ints(DType::U8, {200}), ints(DType::U8, {100}), DType::U8), "uint8[44]");
  EXPECT_EQ(k(ArithOp::FloorDiv, ints(DType::I16, {7, -7}), ints(DType::I16, {0, 2}), DType::I16), "int16[0,-4]");
  EXPECT_EQ(k(ArithOp::Mod, ints(DType::I16, {-7}), ints(DType::I16, {2}), DType::I16), "int16[1]");
  EXPECT_EQ(k(ArithOp::Fmod, ints(DType::I16, {-7, 7}), ints(DType::I16, {2, 0}), DType::I16), "int16[-1,0]");
  EXPECT_EQ(k(ArithOp::FloorDiv, ints(DType::I8, {-128}), ints(DType::I8, {-1}), DType::I8), "int8[-128]");
  EXPECT_EQ(k(ArithOp::FloorDiv, ints(DType::I64, {INT64_MIN}), ints(DType::I64, {-1}), DType::I64),
            "int64[-9223372036854775808]");
  const Arr u64_max = Arr::ints(DType::U64, Ints{static_cast<i128>(UINT64_MAX)});
  EXPECT_EQ(k(ArithOp::Mul, u64_max, u64_max, DType::U64), "uint64[1]");
  // 3 ** (2^64 - 1) mod 2^64, by repeated squaring on the wrapping lane.
  EXPECT_EQ(k(ArithOp::Pow, ints(DType::U64, {3}), u64_max, DType::U64), "uint64[12297829382473034411]");
  // The negative-exponent test runs before the lengths are compared.
  EXPECT_EQ(k(ArithOp::Pow, ints(DType::I8, {2, 3}), ints(DType::I8, {-1, 1, 1}), DType::I8),
            "error: integers to negative integer powers are not allowed");
  EXPECT_EQ(k(ArithOp::Add, ints(DType::I8, {1, 2, 3}), ints(DType::I8, {1, 2, 3, 4}), DType::I8),
            "error: operands could not be broadcast together (3 and 4 elements)");
}

TEST(Kernels, BooleanRowsAndFloatRules) {
  auto k = [](ArithOp op) { return show(arith(op, bools({1, 1, 0}), bools({1, 0, 0}), DType::Bool)); };
  EXPECT_EQ(k(ArithOp::Add), "bool[true,true,false]");
  EXPECT_EQ(k(ArithOp::Mul), "bool[true,false,false]");
  EXPECT_EQ(k(ArithOp::Xor), "bool[false,true,false]");
  EXPECT_EQ(k(ArithOp::Minimum), "bool[true,false,false]");
  EXPECT_EQ(k(ArithOp::Maximum), "bool[true,true,false]");
  auto f = [](FloatOp op, double x, double y) { return show_float(fbin(DType::F64, op, x, y)); };
  const double nan = std::nan("");
  EXPECT_EQ(f(FloatOp::Minimum, nan, 1), "NaN");
  EXPECT_EQ(f(FloatOp::Minimum, 1, nan), "NaN");
  EXPECT_EQ(f(FloatOp::Fmin, nan, 1), "1.0");
  EXPECT_EQ(f(FloatOp::Fmin, 1, nan), "1.0");
  EXPECT_EQ(f(FloatOp::Fmax, nan, 1), "1.0");
  EXPECT_EQ(f(FloatOp::Minimum, -0.0, 0.0), "-0.0");
  EXPECT_EQ(f(FloatOp::Minimum, 0.0, -0.0), "0.0");
  EXPECT_EQ(f(FloatOp::FloorDiv, 1.0, 0.0), "inf");
  EXPECT_EQ(f(FloatOp::FloorDiv, -1.0, 0.0), "-inf");
  EXPECT_EQ(f(FloatOp::Mod, 1.0, 0.0), "NaN");
  EXPECT_EQ(f(FloatOp::Copysign, 1.0, -0.0), "-1.0");
  EXPECT_EQ(show(float_binary(FloatOp::Pow, floats(DType::F32, {4, 9}), floats(DType::F32, {0.5, 0.5}), DType::F32)),
            "float32[2.0,3.0]");
  EXPECT_EQ(show(float_binary(FloatOp::Pow, floats(DType::F32, {1.1}), floats(DType::F32, {3}), DType::F32)),
            "float32[1.3310000896453857]");
}

}  // namespace

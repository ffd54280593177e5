// The function library, through evaluated expressions.
#include <gtest/gtest.h>

#include "core/ops/calc/functions.h"
#include "eval_util.h"

namespace {

using namespace calc_test;

class Functions : public ::testing::TestWithParam<Case> {};

TEST_P(Functions, EvaluateLikeNumpy) {
  EXPECT_EQ(show(run(GetParam().text)), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    CastsAndDispatch, Functions,
    ::testing::Values(
        Case{"int(u8)", "error: unknown function 'int'"}, Case{"bool(u8)", "error: unknown function 'bool'"},
        Case{"float(u8)", "error: unknown function 'float'"}, Case{"Int(i16)", "int64[7,-7]"},
        Case{"BOOL(i16)", "bool[true,true]"}, Case{"Float(u8)", "float64[200.0]"}, Case{"intc(u8)", "int32[200]"},
        Case{"half(u8)", "float16[200.0]"}, Case{"SQRT(u8)", "error: unknown function 'SQRT'"},
        Case{"uint8(300)", "uint8[44]"}, Case{"float32(2)", "float32[2.0]"},
        Case{"uint8(u8, i8)", "error: uint8() takes 1 to 1 arguments, not 2"},
        Case{"astype(u8)", "error: astype() needs a type"}, Case{"u8.astype(float32)", "float32[200.0]"},
        Case{"astype(u8, dtype=float32)", "float32[200.0]"}, Case{"astype(u8, int8, dtype=uint16)", "uint16[200]"},
        Case{"astype(u8, 3)", "error: astype() needs a type name such as float32"},
        Case{"astype(undefined, foo)", "error: unknown data type 'foo'"},
        Case{"astype(u8, float32, i8)", "error: astype() takes 1 to 2 arguments, not 3"},
        Case{"sqrt(u8, decimals=2)", "error: sqrt() got an unexpected keyword argument 'decimals'"},
        Case{"round(u8, dtype=2)", "error: round() got an unexpected keyword argument 'dtype'"},
        Case{"around(f64, decimals=1)", "float64[1.0,-2.5]"}, Case{"foo(x)", "error: name 'x' is not defined"},
        Case{"foo(u8)", "error: unknown function 'foo'"}, Case{"sqrt(u8, y)", "error: name 'y' is not defined"},
        Case{"asin(f64, f64)", "error: asin() takes 1 to 1 arguments, not 2"},
        Case{"amin(f64)", "error: amin() takes at least 2 arguments (reductions are not supported)"},
        Case{"min(e3, 2, e3 - 5)", "float64[-4.0,-3.0,-2.0]"},
        Case{"minimum(e3, e3, e3)", "error: minimum() takes 2 to 2 arguments, not 3"},
        Case{"np.where(c, 1, 2)", "int64[1,2,1]"}));

INSTANTIATE_TEST_SUITE_P(
    FloatFunctions, Functions,
    ::testing::Values(
        Case{"sqrt(i8)", "float16[3.46484375]"}, Case{"sqrt(i16)", "float32[2.6457512378692627,NaN]"},
        Case{"sqrt(4)", "float64[2.0]"}, Case{"exp(True)", "float16[2.71875]"}, Case{"reciprocal(2)", "float64[0.5]"},
        Case{"degrees(pi)", "float64[180.0]"}, Case{"rad2deg(pi)", "float64[180.0]"}, Case{"floor(i32)", "int32[5,-3]"},
        Case{"rint(i32)", "float64[5.0,-3.0]"}, Case{"rint(f64)", "float64[1.0,-2.0]"},
        Case{"ceil(f64)", "float64[1.0,-2.0]"}, Case{"trunc(f64)", "float64[1.0,-2.0]"},
        Case{"fix(f64)", "float64[1.0,-2.0]"}, Case{"floor(f64)", "float64[1.0,-3.0]"}, Case{"fabs(fnan)", "float64[NaN,1.0,0.0]"},
        Case{"arctanh(0.5)", "float64[0.5493061443340548]"}, Case{"log(0)", "float64[-inf]"},
        Case{"sqrt(2 ** 70)", "error: Python integer 1180591620717411303424 too large to convert to a NumPy integer"},
        Case{"logical_not(2 ** 70)", "error: Python integer 1180591620717411303424 too large to convert to a NumPy integer"},
        Case{"add(2 ** 70, i64)", "error: Python integer 1180591620717411303424 out of bounds for int64"}));

INSTANTIATE_TEST_SUITE_P(
    Rounding, Functions,
    ::testing::Values(
        Case{"round(2.5)", "float64[2.0]"}, Case{"round(3.5)", "float64[4.0]"}, Case{"round(0.125, 2)", "float64[0.12]"},
        Case{"round(f64, 1.5)", "error: round() decimals must be an integer"},
        Case{"round(f64, True)", "error: round() decimals must be an integer"},
        Case{"round(f16, 5)", "float16[NaN]"}, Case{"round(f32, 39)", "float32[NaN]"}, Case{"round(f32, 38)", "float32[1.0]"},
        Case{"round(1234.5678, -2)", "float64[1200.0]"}, Case{"round(i16x, 2)", "int16[15,25,16,-15]"},
        Case{"round(i16x, -1)", "int16[10,20,20,-20]"}, Case{"round(u8x, -1)", "uint8[0,10,20,20,250]"},
        Case{"round(i8x, -1)", "int8[126,-126,0]"}, Case{"round(i16x, -20)", "int16[0,0,0,0]"},
        Case{"round(i16x, -2 ** 100)", "int16[0,0,0,0]"}, Case{"round(b, -1)", "bool[false,false]"}));

INSTANTIATE_TEST_SUITE_P(
    SignAbsPredicates, Functions,
    ::testing::Values(
        Case{"sign(-0.0)", "float64[0.0]"}, Case{"sign(fnan)", "float64[NaN,1.0,0.0]"},
        Case{"sign(b)", "error: sign() is not supported for booleans"}, Case{"sign(u16)", "uint16[0,1]"},
        Case{"sign(i32)", "int32[1,-1]"}, Case{"abs(i8x)", "int8[-128,126,2]"}, Case{"abs(-0.0)", "float64[0.0]"},
        Case{"abs(b)", "bool[true,false]"}, Case{"absolute(i32)", "int32[5,3]"}, Case{"square(b)", "int8[1,0]"},
        Case{"square(i8)", "int8[-112]"}, Case{"negative(u8)", "uint8[56]"}, Case{"positive(3)", "int64[3]"},
        Case{"invert(b)", "bool[false,true]"}, Case{"bitwise_not(u8)", "uint8[55]"},
        Case{"signbit(-0.0)", "bool[true]"}, Case{"isfinite(i32)", "bool[true,true]"}, Case{"isnan(b)", "bool[false,false]"},
        Case{"isnan(fnan)", "bool[true,false,false]"}, Case{"isinf(1 / f64 * 0)", "bool[false,false]"},
        Case{"signbit(i32)", "bool[false,true]"}));

INSTANTIATE_TEST_SUITE_P(
    TwoArguments, Functions,
    ::testing::Values(
        Case{"add(2, 3)", "int64[5]"}, Case{"divide(1, 2)", "float64[0.5]"}, Case{"true_divide(u8, 2)", "float64[100.0]"},
        Case{"power(2, 3)", "int64[8]"}, Case{"remainder(-7, 2)", "int64[1]"}, Case{"fmod(7, 2)", "int64[1]"},
        Case{"fmod(-7, 2)", "int64[-1]"}, Case{"mod(-7, 2)", "int64[1]"},
        Case{"fmod(i8, 1000)", "error: Python integer 1000 out of bounds for int8"}, Case{"fmod(-7.5, 2)", "float64[-1.5]"},
        Case{"hypot(3, 4)", "float64[5.0]"}, Case{"copysign(1, -0.0)", "float64[-1.0]"},
        Case{"arctan2(1, 1)", "float64[0.7853981633974483]"}, Case{"atan2(i8, i8)", "float16[0.78515625]"},
        Case{"minimum(nan, 1)", "float64[NaN]"}, Case{"maximum(1, nan)", "float64[NaN]"}, Case{"fmin(nan, 1)", "float64[1.0]"},
        Case{"fmax(1, nan)", "float64[1.0]"}, Case{"fmin(nan, nan)", "float64[NaN]"},
        Case{"minimum(0.0, -0.0)", "float64[0.0]"}, Case{"minimum(-0.0, 0.0)", "float64[-0.0]"},
        Case{"minimum(u8, 300)", "error: Python integer 300 out of bounds for uint8"},
        Case{"clip(u8x, -5, 300)", "uint8[0,15,25,16,255]"}, Case{"clip(u8x, 20, 100)", "uint8[20,20,25,20,100]"},
        Case{"clip(e3, 5, 1)", "float64[1.0,1.0,1.0]"}, Case{"clip(nan, 0, 1)", "float64[NaN]"},
        Case{"clamp(i16, 0, 1.5)", "float64[1.5,0.0]"}, Case{"where(c, u8, 300)", "uint8[200,44,200]"},
        Case{"where(c, 1, 2.5)", "float64[1.0,2.5,1.0]"}, Case{"where(cnan, 1, 2)", "int64[1,2,1]"},
        Case{"where(e2, e3, 1)", "error: operands could not be broadcast together (2 and 3 elements)"},
        Case{"logical_and(c, e2)", "error: operands could not be broadcast together (3 and 2 elements)"},
        Case{"logical_and(c, t)", "bool[true,false,true]"}, Case{"logical_xor(1, 2.5)", "bool[false]"},
        Case{"logical_or(0, c)", "bool[true,false,true]"}, Case{"max(u8, i8, 1.5)", "float64[200.0]"}));

TEST(FloatUnary, NamesOutsideTheTableGiveNothing) {
  EXPECT_FALSE(Fl::unary("floor", 1.0).has_value());
  EXPECT_FLOAT_EQ(*Fl::unary("degrees", 1.0f), 57.29578f);
  EXPECT_DOUBLE_EQ(*Fl::unary("reciprocal", 4.0), 0.25);
}

}  // namespace

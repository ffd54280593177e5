// Number text: the one formatter every library uses to write numbers.
//
// All shortest forms print the fewest significant digits that read back to
// exactly the same value (of the given width: a float prints the digits that
// identify the float, not those of its widened double). Non-finite values
// always print as "NaN", "inf" and "-inf"; the sign of a negative zero is kept
// ("-0").
//
// Why not std::to_chars directly: its shortest form chooses between
// positional and exponent layout by length and writes exponents as "e+38",
// and its fixed form without a precision prints the exact binary expansion
// (3.4028234663852886e38 as 39 significant digits). The layouts below are the
// ones the system's texts use. Texts that spell non-finite values otherwise
// (for example "nan") test std::isfinite before calling.
#pragma once

#include <string>

namespace kxbase {

// The shortest round-trip digits of a finite value in scientific terms:
// value = (negative ? -1 : 1) × d.ddd × 10^exponent, `digits` holding
// "dddd" without leading or trailing zeros ("0" for zero, exponent 0).
//   1.0     -> {false, "1", 0}
//   -0.0025 -> {true, "25", -3}
//   3.4028234663852886e38 -> {false, "34028234663852886", 38}
// Precondition: the value is finite.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};
ShortestDigits shortest_digits(double v);
ShortestDigits shortest_digits(float v);

// Shortest digits laid out positionally, never with an exponent; integral
// values have no fraction part.
//   1.0 -> "1"       -2.5 -> "-2.5"       0.1 -> "0.1"      1e-7 -> "0.0000001"
//   3.4028234663852886e38 -> "340282346638528860000000000000000000000"
//   3.4028235e38f (float) -> "340282350000000000000000000000000000000"
//   -0.0 -> "-0"     NaN -> "NaN"         -inf -> "-inf"
std::string format_shortest(double v);
std::string format_shortest(float v);

// Shortest digits in exponent form: one digit before the point, the point
// only when more digits follow, "e" and the exponent without '+' or padding.
//   1.0 -> "1e0"     1234.5 -> "1.2345e3"     -1e-7 -> "-1e-7"
//   3.4028234663852886e38 -> "3.4028234663852886e38"   0.0 -> "0e0"
std::string format_shortest_exp(double v);
std::string format_shortest_exp(float v);

// Shortest digits for debug and record texts: positional with at least one
// fraction digit when 1e-4 <= |v| < 1e16 (and for zero), exponent form
// (as format_shortest_exp) outside that range.
//   1.0 -> "1.0"     0.1 -> "0.1"     -0.0 -> "-0.0"     1e15 -> "1000000000000000.0"
//   1e16 -> "1e16"   0.0001 -> "0.0001"   0.00001 -> "1e-5"   NaN -> "NaN"
std::string format_shortest_debug(double v);
std::string format_shortest_debug(float v);

// Shortest digits for JSON text: positional with at least one fraction digit
// when the exponent of the first significant digit is within -5..15 (and for
// zero), otherwise exponent form with an explicit exponent sign. Non-finite
// values have no JSON number and give "null".
//   10.0 -> "10.0"    0.00001 -> "0.00001"    1e15 -> "1000000000000000.0"
//   1e16 -> "1e+16"   2.5e20 -> "2.5e+20"     1e-6 -> "1e-6"    1.5e-7 -> "1.5e-7"
//   0.0 -> "0.0"      -0.0 -> "-0.0"          NaN, ±inf -> "null"
std::string format_shortest_json(double v);

// Fixed-point with exactly `decimals` fraction digits (no point for 0),
// rounded from the exact binary value with ties to even; never an exponent.
// A negative value keeps its sign even when it rounds to zero.
//   (1.5, 3) -> "1.500"    (0.125, 2) -> "0.12"    (2.5, 0) -> "2"
//   (-0.0001, 3) -> "-0.000"    (1e21, 1) -> "1000000000000000000000.0"
//   (NaN, any) -> "NaN"    (inf, any) -> "inf"
std::string format_fixed(double v, unsigned decimals);

// format_fixed, then trailing '0's and a trailing '.' removed when the text
// has a point; a text without a point (0 decimals) is returned as it is.
//   (1.5, 3) -> "1.5"    (2.0, 6) -> "2"    (100.0, 0) -> "100"
//   (-0.0001, 3) -> "-0"    (0.125, 2) -> "0.12"    (NaN, any) -> "NaN"
std::string format_fixed_trimmed(double v, unsigned decimals);

}  // namespace kxbase

// 128-bit integer helpers of the calculator.
//
// Every integer dtype lives in one signed 128-bit lane. Wrapping arithmetic is
// done on the unsigned type so that overflow is modular and never undefined;
// the checked forms serve the exact arithmetic of weak Python integers.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gorvex::ops::calc {

using i128 = __int128;
using u128 = unsigned __int128;

inline constexpr i128 kI128Max = static_cast<i128>(~u128{0} >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

inline i128 wrap_add(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) + static_cast<u128>(b)); }
inline i128 wrap_sub(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) - static_cast<u128>(b)); }
inline i128 wrap_mul(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) * static_cast<u128>(b)); }
inline i128 wrap_neg(i128 a) { return static_cast<i128>(u128{0} - static_cast<u128>(a)); }

// Quotient rounded toward negative infinity. b != 0, and not (MIN, -1).
inline i128 floor_div(i128 a, i128 b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
// Remainder with the sign of b (Python's %). b != 0, and not (MIN, -1).
inline i128 floor_mod(i128 a, i128 b) {
  i128 r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// a ** e by repeated squaring, wrapping at 128 bits.
inline i128 wrap_pow(i128 a, u128 e) {
  u128 result = 1, base = static_cast<u128>(a);
  while (e != 0) {
    if (e & 1) result *= base;
    e >>= 1;
    if (e != 0) base *= base;
  }
  return static_cast<i128>(result);
}

// a ** e exactly; none when the result leaves the 128-bit range. A square of
// the base is only formed when a further bit will multiply it into the result,
// so an overflowing square means an overflowing result.
inline std::optional<i128> checked_pow(i128 a, uint64_t e) {
  i128 result = 1, base = a;
  while (e != 0) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
    }
    e >>= 1;
    if (e != 0 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
  }
  return result;
}

// Decimal text with a leading minus sign for negative values.
inline std::string to_decimal(i128 v) {
  u128 mag = v < 0 ? u128{0} - static_cast<u128>(v) : static_cast<u128>(v);
  char buf[48];
  int pos = 47;
  buf[pos] = '\0';
  do {
    buf[--pos] = static_cast<char>('0' + static_cast<int>(mag % 10));
    mag /= 10;
  } while (mag != 0);
  if (v < 0) buf[--pos] = '-';
  return std::string(buf + pos);
}

// Digits of a non-negative literal in the given radix (no sign, no
// underscores); none when a digit is invalid, the text is empty or the value
// exceeds the signed 128-bit range.
inline std::optional<i128> parse_unsigned(std::string_view digits, unsigned radix) {
  if (digits.empty()) return std::nullopt;
  u128 v = 0;
  const u128 limit = static_cast<u128>(kI128Max);
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'z') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z') d = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    if (v > (limit - d) / radix) return std::nullopt;
    v = v * radix + d;
  }
  return static_cast<i128>(v);
}

// The nearest double of a 128-bit integer (ties to even, as the hardware
// conversion does).
inline double to_double(i128 v) { return static_cast<double>(v); }

// Truncates toward zero and saturates at the 128-bit limits; NaN gives 0.
inline i128 saturate_to_i128(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 1.7014118346046923e38) return kI128Max;   // 2^127
  if (x < -1.7014118346046923e38) return kI128Min;
  return static_cast<i128>(std::trunc(x));
}

}  // namespace gorvex::ops::calc

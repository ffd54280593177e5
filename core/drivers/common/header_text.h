// Text pieces shared by the keyword headers of the grid formats (Esri ASCII,
// SAGA, Idrisi, ENVI, EHdr, ER Mapper) and by the text grids' value parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorvex::drivers::common {

inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
std::string_view trim(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Lines split at line feeds, a carriage return before the line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// Decimal digits with at most one leading '+', fitting 64 bits, after
// trimming; none for anything else (a sign alone, '-', overflow).
std::optional<uint64_t> parse_count(std::string_view text);

// A number as written into headers: the shortest decimal text that reads back
// as the same double, positional; "nan", "inf", "-inf" for non-finite values.
std::string header_number(double v);

// A name that can only mean a file in the folder of the file naming it: not
// empty, no '/' or '\\', not "." or "..".
bool is_bare_file_name(std::string_view name);

// The standard decimal syntax (sign, digits, optional fraction and exponent)
// or the words nan, inf, infinity with an optional sign in any letter case;
// nothing around it. The rules of parse_f64 without its trimming, for tokens.
std::optional<double> parse_token_f64(std::string_view token);

// Exact powers of ten up to 1e22, the largest a double holds exactly.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Clinger's fast path for the common token: a plain decimal (sign, digits,
// fraction, exponent) of at most 15 digits whose power of ten is exact is one
// correctly rounded multiplication or division. False when the text needs
// the general algorithm or is no plain decimal.
inline bool fast_decimal(const char* p, const char* end, double& out) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t m = 0;
  int digits = 0, frac = 0;
  for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && static_cast<unsigned>(*p - '0') < 10; ++p, ++frac) m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  if (digits + frac == 0 || digits + frac > 15) return false;
  int exp = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    if (p == end) return false;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
      exp = exp * 10 + (*p - '0');
      if (exp > 1000) return false;
    }
    if (eneg) exp = -exp;
  }
  if (p != end) return false;
  const int e10 = exp - frac;
  if (e10 < -22 || e10 > 22) return false;
  const double v = e10 < 0 ? static_cast<double>(m) / kExactPow10[-e10] : static_cast<double>(m) * kExactPow10[e10];
  out = negative ? -v : v;
  return true;
}

// Writes the shortest text that reads back as `v` into `out` (at least 400
// bytes), positional, "nan"/"inf"/"-inf" for non-finite values; returns the
// end. `single` formats the value as a 32-bit float.
char* write_shortest(char* out, double v, bool single);

}  // namespace gorvex::drivers::common

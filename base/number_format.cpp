#include "base/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kxbase {
namespace {

// Parses std::to_chars' scientific shortest output ("-3.40282e+38") into
// digits and exponent. std::to_chars guarantees the shortest round-trip digits
// for the value's own type.
ShortestDigits parse_scientific(std::string_view s) {
  ShortestDigits out;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i)
    if (s[i] != '.') out.digits += s[i];
  if (i < s.size()) {
    ++i;  // 'e'
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    int e = 0;
    for (; i < s.size(); ++i) e = e * 10 + (s[i] - '0');
    out.exponent = neg ? -e : e;
  }
  // Shortest output never has trailing zeros except the lone "0".
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  if (out.digits == "0") out.exponent = 0;
  return out;
}

template <class F>
ShortestDigits digits_of(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return parse_scientific(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

template <class F>
bool non_finite_text(F v, std::string& out) {
  if (std::isnan(v)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// Positional layout of d.ddd × 10^e; `min_fraction` forces that many fraction
// digits (0 or 1).
std::string positional(const ShortestDigits& d, int min_fraction) {
  std::string out;
  if (d.negative) out += '-';
  const int n = static_cast<int>(d.digits.size());
  const int int_digits = d.exponent + 1;  // digits before the point
  std::string frac;
  if (int_digits <= 0) {
    out += '0';
    frac.assign(static_cast<size_t>(-int_digits), '0');
    frac += d.digits;
  } else if (int_digits >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(int_digits - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(int_digits));
    frac = d.digits.substr(static_cast<size_t>(int_digits));
  }
  if (frac.empty() && min_fraction > 0) frac = "0";
  if (!frac.empty()) out += '.' + frac;
  return out;
}

std::string exponent_form(const ShortestDigits& d, bool plus_sign = false) {
  std::string out;
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  if (plus_sign && d.exponent >= 0) out += '+';
  out += std::to_string(d.exponent);
  return out;
}

template <class F>
std::string shortest_impl(F v) {
  std::string s;
  if (non_finite_text(v, s)) return s;
  return positional(digits_of(v), 0);
}

template <class F>
std::string shortest_exp_impl(F v) {
  std::string s;
  if (non_finite_text(v, s)) return s;
  return exponent_form(digits_of(v));
}

template <class F>
std::string shortest_debug_impl(F v) {
  std::string s;
  if (non_finite_text(v, s)) return s;
  const ShortestDigits d = digits_of(v);
  const bool zero = d.digits == "0";
  if (zero || (d.exponent >= -4 && d.exponent < 16)) return positional(d, 1);
  return exponent_form(d);
}

}  // namespace

std::string format_shortest_json(double v) {
  if (!std::isfinite(v)) return "null";
  const ShortestDigits d = digits_of(v);
  if (d.digits == "0" || (d.exponent >= -5 && d.exponent <= 15)) return positional(d, 1);
  return exponent_form(d, true);
}

ShortestDigits shortest_digits(double v) { return digits_of(v); }
ShortestDigits shortest_digits(float v) { return digits_of(v); }

std::string format_shortest(double v) { return shortest_impl(v); }
std::string format_shortest(float v) { return shortest_impl(v); }
std::string format_shortest_exp(double v) { return shortest_exp_impl(v); }
std::string format_shortest_exp(float v) { return shortest_exp_impl(v); }
std::string format_shortest_debug(double v) { return shortest_debug_impl(v); }
std::string format_shortest_debug(float v) { return shortest_debug_impl(v); }

std::string format_fixed(double v, unsigned decimals) {
  std::string s;
  if (non_finite_text(v, s)) return s;
  // A double's exact binary expansion has at most 1074 fraction digits, so
  // digits past that are zeros and are appended rather than computed.
  constexpr unsigned kExactDigits = 1100;
  const unsigned computed = decimals < kExactDigits ? decimals : kExactDigits;
  // Largest finite double has 309 integer digits; add sign, point and margin.
  s.resize(320 + computed);
  // libstdc++ implements the precision form exactly (correct rounding of the
  // binary value, ties to even), like printf's %.Nf.
  auto r = std::to_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed,
                         static_cast<int>(computed));
  s.resize(static_cast<size_t>(r.ptr - s.data()));
  s.append(decimals - computed, '0');
  return s;
}

std::string format_fixed_trimmed(double v, unsigned decimals) {
  std::string s = format_fixed(v, decimals);
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace kxbase

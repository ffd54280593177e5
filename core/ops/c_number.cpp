#include "core/ops/c_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "core/ops/text_number.h"

namespace gorvex::ops {

namespace {

std::string_view skip_space(std::string_view s) {
  while (size_t n = unicode_space_len(s)) s.remove_prefix(n);
  return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t c_atoi(std::string_view text) {
  std::string_view s = skip_space(text);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digits_at = i;
  while (i < s.size() && digit(s[i])) ++i;
  if (i == digits_at) return 0;
  int64_t v = 0;
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, s.data() + i, v);
  if (ec != std::errc() || p != s.data() + i) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

double c_atof(std::string_view text) {
  std::string_view s = skip_space(text);
  const std::string low = kxbase::ascii_lower(s);
  size_t signs = 0;
  while (signs < low.size() && (low[signs] == '+' || low[signs] == '-')) ++signs;
  if (signs <= 1) {
    const std::string_view rest = std::string_view(low).substr(signs);
    if (rest.rfind("inf", 0) == 0) return signs == 1 && low[0] == '-' ? -INFINITY : INFINITY;
    if (rest.rfind("nan", 0) == 0) return NAN;
  }
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t mantissa_digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t e = i + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && digit(s[e])) {
      while (e < s.size() && digit(s[e])) ++e;
      i = e;
    }
  }
  // from_chars does not depend on the process locale; it takes no '+'.
  const size_t from = s[0] == '+' ? 1 : 0;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data() + from, s.data() + i, v);
  if (ec == std::errc::result_out_of_range) {
    const std::string number(s.substr(0, i));
    v = std::strtod(number.c_str(), nullptr);  // the nearest value: infinity or zero
  }
  return v;
}

}  // namespace gorvex::ops

#include "vector_lib/mapinfo/mif_text.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/text.h"

namespace kxvector::mapinfo::mif_text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only, value within `limit`.
std::optional<uint64_t> digits_value(std::string_view digits, uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::optional<uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  return digits_value(text, std::numeric_limits<uint64_t>::max());
}

std::optional<int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  const std::optional<uint64_t> v = digits_value(text, limit);
  if (!v) return std::nullopt;
  if (negative) return *v == uint64_t{1} << 63 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*v);
  return static_cast<int64_t>(*v);
}

std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (kxbase::ascii_iequals(body, "inf") || kxbase::ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (kxbase::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  const std::string token(text);
  return strtod_l(token.c_str(), nullptr, c_locale());
}

size_t utf8_char_length(std::string_view text, size_t i) {
  if (i >= text.size()) return 0;
  const auto c = static_cast<unsigned char>(text[i]);
  size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + len > text.size()) len = 1;
  return len;
}

bool is_style_clause(std::string_view word) {
  static constexpr std::string_view kStyles[] = {"pen",    "brush",  "symbol",  "font",    "angle",      "label",
                                                 "center", "smooth", "spacing", "justify", "linespacing"};
  if (word.size() < 3 || word.size() > 11) return false;
  for (std::string_view s : kStyles)
    if (kxbase::ascii_iequals(word, s)) return true;
  return false;
}

}  // namespace kxvector::mapinfo::mif_text

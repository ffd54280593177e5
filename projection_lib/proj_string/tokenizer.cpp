#include "projection_lib/proj_string/tokenizer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"

namespace kxprojection::proj_string {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

KeyMap tokenize(std::string_view text) {
  KeyMap keys;
  text = trim_white_space(text);
  size_t i = 0;
  while (i < text.size()) {
    size_t n = kxbase::white_space_at(text, i);
    if (n != 0) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && kxbase::white_space_at(text, i) == 0) ++i;
    std::string_view token = text.substr(start, i - start);
    while (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) continue;
    const size_t eq = token.find('=');
    std::string key = kxbase::ascii_lower(token.substr(0, eq));
    if (eq == std::string_view::npos) {
      keys.insert_or_assign(std::move(key), std::nullopt);
    } else {
      keys.insert_or_assign(std::move(key), std::string(token.substr(eq + 1)));
    }
  }
  return keys;
}

std::optional<double> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  const std::string_view body = text.substr(i);
  const double sign = negative ? -1.0 : 1.0;
  if (kxbase::ascii_iequals(body, "inf") || kxbase::ascii_iequals(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (kxbase::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], at least one mantissa digit.
  size_t k = i, mantissa_digits = 0, int_digits = 0;
  while (k < text.size() && is_digit(text[k])) ++k, ++mantissa_digits;
  int_digits = mantissa_digits;
  if (k < text.size() && text[k] == '.') {
    ++k;
    while (k < text.size() && is_digit(text[k])) ++k, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  long exponent = 0;
  if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
    ++k;
    bool exp_negative = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) exp_negative = text[k++] == '-';
    size_t exp_digits = 0;
    while (k < text.size() && is_digit(text[k])) {
      if (exponent < 100000) exponent = exponent * 10 + (text[k] - '0');
      ++k, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (k != text.size()) return std::nullopt;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude.
    size_t lead = i;
    while (lead < text.size() && (text[lead] == '0' || text[lead] == '.')) ++lead;
    const long magnitude = static_cast<long>(int_digits) + exponent;
    value = (lead < text.size() && is_digit(text[lead]) && magnitude > 0)
                ? std::numeric_limits<double>::infinity()
                : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

std::optional<double> parse_f64(const KeyMap& keys, std::string_view key) {
  const auto it = keys.find(std::string(key));
  if (it == keys.end() || !it->second) return std::nullopt;
  return read_number(*it->second);
}

std::optional<double> parse_angle_str(std::string_view value) {
  const std::string l = kxbase::ascii_lower(value);
  std::string_view rest = l;
  bool negative = false;
  if (!rest.empty() && rest.front() == '-') negative = true;
  while (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  const size_t d = rest.find('d');
  if (d == std::string_view::npos) return std::nullopt;
  const std::optional<double> degrees = read_number(rest.substr(0, d));
  if (!degrees) return std::nullopt;
  std::string_view after = rest.substr(d + 1);
  while (!after.empty() && after.back() >= 'a' && after.back() <= 'z') after.remove_suffix(1);
  // Minutes up to the apostrophe, seconds up to the double quote; an empty
  // or unreadable part counts as 0.
  std::string_view minutes_text = after, seconds_text;
  const size_t apostrophe = after.find('\'');
  if (apostrophe != std::string_view::npos) {
    minutes_text = after.substr(0, apostrophe);
    seconds_text = after.substr(apostrophe + 1);
    const size_t quote = seconds_text.find('"');
    if (quote != std::string_view::npos) seconds_text = seconds_text.substr(0, quote);
  }
  const double minutes = read_number(trim_white_space(minutes_text)).value_or(0.0);
  const double seconds = read_number(trim_white_space(seconds_text)).value_or(0.0);
  const double result = *degrees + minutes / 60.0 + seconds / 3600.0;
  return negative ? -result : result;
}

std::optional<double> parse_angle(const KeyMap& keys, std::string_view key) {
  const auto it = keys.find(std::string(key));
  if (it == keys.end() || !it->second || it->second->empty()) return std::nullopt;
  std::string_view value = *it->second;
  if (value.back() == 'r' || value.back() == 'R') {
    const std::optional<double> radians = read_number(value.substr(0, value.size() - 1));
    if (!radians) return std::nullopt;
    return *radians * kRadToDeg;
  }
  if (const std::optional<double> plain = read_number(value)) return plain;
  // A hemisphere letter: S and W mean negative angles.
  double sign = 1.0;
  const char last = kxbase::ascii_lower(value.back());
  if (last == 'n' || last == 'e' || last == 's' || last == 'w') {
    sign = (last == 's' || last == 'w') ? -1.0 : 1.0;
    value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
  }
  std::optional<double> angle;
  if (value.find('d') != std::string_view::npos || value.find('D') != std::string_view::npos) {
    angle = parse_angle_str(value);
  } else {
    angle = read_number(value);
  }
  if (!angle) return std::nullopt;
  return sign * *angle;
}

}  // namespace kxprojection::proj_string

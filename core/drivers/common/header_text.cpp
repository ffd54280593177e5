#include "core/drivers/common/header_text.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/number_format.h"

namespace gorvex::drivers::common {

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end < text.size() || !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<uint64_t> parse_count(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

std::string header_number(double v) {
  char buf[400];
  return std::string(buf, write_shortest(buf, v, false));
}

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

bool word_is(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_word[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

}  // namespace

std::optional<double> parse_token_f64(std::string_view t) {
  if (t.empty()) return std::nullopt;
  double fast;
  if (fast_decimal(t.data(), t.data() + t.size(), fast)) return fast;
  bool negative = false;
  std::string_view body = t;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const char first = body.front();
  if (!(first >= '0' && first <= '9') && first != '.') {
    if (word_is(body, "nan")) return NAN;
    if (word_is(body, "inf") || word_is(body, "infinity")) return negative ? -INFINITY : INFINITY;
    return std::nullopt;
  }
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ptr != body.data() + body.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow to infinity, underflow to zero, as strtod rounds them.
    const std::string copy(body);
    v = strtod_l(copy.c_str(), nullptr, c_locale());
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

char* write_shortest(char* out, double v, bool single) {
  if (std::isnan(v)) return std::copy_n("nan", 3, out);
  if (std::isinf(v)) return v > 0 ? std::copy_n("inf", 3, out) : std::copy_n("-inf", 4, out);
  // to_chars picks the shorter of fixed and exponent layout; the rare
  // exponent case goes through the positional formatter.
  const auto r = single ? std::to_chars(out, out + 64, static_cast<float>(v)) : std::to_chars(out, out + 64, v);
  if (std::memchr(out, 'e', static_cast<size_t>(r.ptr - out)) == nullptr) return r.ptr;
  const std::string s = single ? kxbase::format_shortest(static_cast<float>(v)) : kxbase::format_shortest(v);
  return std::copy(s.begin(), s.end(), out);
}

}  // namespace gorvex::drivers::common

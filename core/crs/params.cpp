#include "core/crs/params.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text.h"
#include "base/white_space.h"

namespace gorvex::crs {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  std::string_view body = t.substr(i);
  if (kxbase::ascii_iequals(body, "inf") || kxbase::ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (kxbase::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Grammar check first: std::from_chars would accept "nan(...)" and stop at
  // the first unusable character instead of rejecting the text.
  size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;

  std::string_view digits = t.substr(t[0] == '+' || t[0] == '-' ? 1 : 0);
  double v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, like strtod.
    std::string copy(digits);
    v = std::strtod(copy.c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::optional<uint32_t> parse_u32(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::vector<double> parse_number_list(std::string_view text) {
  std::vector<double> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (auto v = parse_number(kxbase::trim_white_space(piece))) out.push_back(*v);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Params Params::parse(std::string_view text) {
  Params p;
  size_t i = 0;
  while (i < text.size()) {
    while (size_t n = kxbase::white_space_at(text, i)) i += n;
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && kxbase::white_space_at(text, i) == 0) ++i;
    std::string_view token = text.substr(start, i - start);
    while (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) continue;
    Entry e;
    size_t eq = token.find('=');
    if (eq == std::string_view::npos) {
      e.key = std::string(token);
    } else {
      e.key = std::string(token.substr(0, eq));
      e.value = std::string(token.substr(eq + 1));
    }
    p.entries_.push_back(std::move(e));
  }
  return p;
}

const Params::Entry* Params::first(std::string_view key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

bool Params::has(std::string_view key) const { return first(key) != nullptr; }

std::optional<std::string> Params::str(std::string_view key) const {
  const Entry* e = first(key);
  if (!e) return std::nullopt;
  return e->value;
}

std::optional<double> Params::f64(std::string_view key) const {
  const Entry* e = first(key);
  if (!e || !e->value) return std::nullopt;
  return parse_number(kxbase::trim_white_space(*e->value));
}

std::optional<std::vector<double>> Params::list(std::string_view key) const {
  const Entry* e = first(key);
  if (!e || !e->value) return std::nullopt;
  return parse_number_list(*e->value);
}

std::optional<double> Params::angle(std::string_view key) const {
  const Entry* e = first(key);
  if (!e || !e->value) return std::nullopt;
  return parse_angle(*e->value);
}

std::optional<double> parse_angle(std::string_view value) {
  constexpr double kDegToRad = 0.017453292519943295;
  std::string_view t = kxbase::trim_white_space(value);
  if (auto v = parse_number(t)) return *v * kDegToRad;
  if (t.empty()) return std::nullopt;
  // A trailing r or R gives the angle in radians ("+lat_0=0.785398r").
  if (t.back() == 'r' || t.back() == 'R') return parse_number(kxbase::trim_white_space(t.substr(0, t.size() - 1)));

  double sign = 1.0;
  std::string_view u = t;
  switch (u.back()) {
    case 'N': case 'E': case 'n': case 'e': u.remove_suffix(1); break;
    case 'S': case 'W': case 's': case 'w': u.remove_suffix(1); sign = -1.0; break;
    default: break;
  }

  double acc = 0.0;
  std::string_view rest = u;
  size_t d = u.find_first_of("dD");  // PROJ takes either case for degrees
  if (d != std::string_view::npos) {
    auto deg = parse_number(kxbase::trim_white_space(u.substr(0, d)));
    if (!deg) return std::nullopt;
    acc = std::fabs(*deg);
    rest = u.substr(d + 1);
  }
  size_t q = rest.find('\'');
  if (q != std::string_view::npos) {
    auto min = parse_number(kxbase::trim_white_space(rest.substr(0, q)));
    if (!min) return std::nullopt;
    acc += std::fabs(*min) / 60.0;
    rest = rest.substr(q + 1);
  }
  size_t dq = rest.find('"');
  if (dq != std::string_view::npos) {
    auto sec = parse_number(kxbase::trim_white_space(rest.substr(0, dq)));
    if (!sec) return std::nullopt;
    acc += std::fabs(*sec) / 3600.0;
    rest = rest.substr(dq + 1);
  }
  std::string_view tail = kxbase::trim_white_space(rest);
  if (!tail.empty()) {
    auto v = parse_number(tail);
    if (!v) return std::nullopt;
    // A bare trailing number is the next smaller unit after the last one given.
    double div = u.find('\'') != std::string_view::npos ? 3600.0 : (d != std::string_view::npos ? 60.0 : 1.0);
    acc += *v / div;
  }
  std::string_view lead = u;
  while (size_t n = kxbase::white_space_at(lead, 0)) lead.remove_prefix(n);
  if (!lead.empty() && lead.front() == '-') acc = -acc;
  return sign * acc * kDegToRad;
}

}  // namespace gorvex::crs

// Small text helpers of the MapInfo readers and writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::mapinfo {

using kxbase::ascii_lower;

inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Words separated by ASCII white space.
inline std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && kxbase::ascii_is_space(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !kxbase::ascii_is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Decimal digits with an optional leading '+'; none on overflow of 64 bits.
inline std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Optional sign and decimal digits within the signed 64-bit range.
inline std::optional<int64_t> parse_signed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) neg = s.front() == '-', s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  const auto u = parse_unsigned(s);
  if (!u) return std::nullopt;
  if (neg) {
    if (*u > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - *u);
  }
  if (*u > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*u);
}

// A decimal float; with `words` also inf, infinity and nan.
inline std::optional<double> parse_number(std::string_view s, bool words = false) {
  // Words are looked at only when a letter follows the sign: most numbers
  // take the plain path without building a lower-case copy.
  const size_t at = !s.empty() && (s.front() == '+' || s.front() == '-') ? 1 : 0;
  const bool letter = at < s.size() && ((s[at] | 0x20) >= 'a' && (s[at] | 0x20) <= 'z');
  return drivers::vector::parse_float(s, words && letter);
}

}  // namespace gorvex::drivers::mapinfo

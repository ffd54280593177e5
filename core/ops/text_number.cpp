#include "core/ops/text_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/drivers/vector/text_common.h"

namespace gorvex::ops {
namespace {

// Code points with the Unicode White_Space property.
bool is_space_cp(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character at s[i]; len 0 for an invalid sequence.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  len = 0;
  if (c < 0x80) {
    len = 1;
    return c;
  }
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  len = n;
  return cp;
}

}  // namespace

size_t unicode_space_len(std::string_view s) {
  if (s.empty()) return 0;
  size_t len = 0;
  const uint32_t cp = decode_at(s, 0, len);
  return len != 0 && is_space_cp(cp) ? len : 0;
}

size_t unicode_space_len_back(std::string_view s) {
  // A character is at most four bytes: try each start position.
  for (size_t n = 1; n <= 4 && n <= s.size(); ++n) {
    size_t len = 0;
    const uint32_t cp = decode_at(s, s.size() - n, len);
    if (len == n) return is_space_cp(cp) ? n : 0;
  }
  return 0;
}

// The vector text drivers hold the one implementation of both rules.
std::string_view trim_unicode(std::string_view s) { return drivers::vector::trim_unicode(s); }

std::optional<double> parse_decimal(std::string_view s) { return drivers::vector::parse_float(s, true); }

std::optional<uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

}  // namespace gorvex::ops

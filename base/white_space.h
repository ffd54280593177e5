// Unicode White_Space in UTF-8 text, for the readers that trim or split text
// by it: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
#pragma once

#include <cstddef>
#include <string_view>

namespace kxbase {

// Byte length of the White_Space character starting at s[i], or 0 (also at or
// past the end).
inline size_t white_space_at(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const size_t left = s.size() - i;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2) return left >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;                                                // U+2000-U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of the White_Space character that ends just before s[end], or 0.
inline size_t white_space_before(std::string_view s, size_t end) {
  for (size_t n = 1; n <= 3 && n <= end; ++n)
    if (white_space_at(s, end - n) == n) return n;
  return 0;
}

// The text without White_Space at either end.
inline std::string_view trim_white_space(std::string_view s) {
  // Printable ASCII at both ends: nothing to trim (most texts end here).
  const auto plain = [](char ch) { return static_cast<unsigned char>(ch) > ' ' && static_cast<unsigned char>(ch) < 0x80; };
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  size_t begin = 0;
  while (const size_t n = white_space_at(s, begin)) begin += n;
  size_t end = s.size();
  while (end > begin) {
    const size_t n = white_space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

}  // namespace kxbase

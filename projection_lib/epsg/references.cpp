// EPSG references in text and WKT.
#include "projection_lib/epsg/references.h"

#include <string>

namespace kxprojection::epsg {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Length of the UTF-8 white space (Unicode White_Space) starting at `i`, or 0.
size_t white_space_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  const unsigned c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const size_t n = white_space_at(s, start);
    if (n == 0) break;
    start += n;
  }
  s.remove_prefix(start);
  // Trailing: step back over whole characters from the end.
  for (;;) {
    bool trimmed = false;
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      const size_t at = s.size() - len;
      if (white_space_at(s, at) == len) {
        s.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) return s;
  }
}

bool is_separator(char c) {
  return c == ' ' || c == '"' || c == '\'' || c == '(' || c == ',' || c == '/' || c == ':' ||
         c == '[';
}

// The run of digits starting at the first digit at or after `from`, read as
// a number.
std::optional<uint32_t> digits_after(std::string_view text, size_t from) {
  while (from < text.size() && !is_digit(text[from])) ++from;
  if (from >= text.size()) return std::nullopt;
  return parse_u32(collect_leading_digits(text.substr(from)));
}

// The block of a WKT node: from its keyword to before its matching ']'
// (or to the end of the text).
std::string_view node_block(std::string_view upper, size_t start, size_t keyword_length) {
  int depth = 1;
  size_t i = start + keyword_length;
  for (; i < upper.size(); ++i) {
    if (upper[i] == '[') {
      ++depth;
    } else if (upper[i] == ']') {
      if (--depth == 0) break;
    }
  }
  return upper.substr(start, i - start);
}

}  // namespace

std::string_view collect_leading_digits(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  return text.substr(0, n);
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::optional<uint32_t> epsg_from_srs_reference(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto code = parse_u32(trimmed)) return code;
  const std::string upper = ascii_upper(trimmed);
  const size_t at = upper.find("EPSG");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(upper).substr(at + 4);
  while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  // A version segment ("0/" of ".../EPSG/0/4326") of one or two digits.
  const size_t slash = rest.find('/');
  if (slash == 1 || slash == 2) {
    bool digits = true;
    for (size_t i = 0; i < slash; ++i) digits = digits && is_digit(rest[i]);
    if (digits) {
      rest.remove_prefix(slash + 1);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
  }
  const std::string_view digits = collect_leading_digits(rest);
  if (digits.empty()) return std::nullopt;
  return parse_u32(digits);
}

std::optional<uint32_t> extract_epsg_after_marker(std::string_view text, std::string_view marker) {
  const std::string upper = ascii_upper(text);
  const std::string_view u = upper;
  if (u.find("COMPD_CS") != std::string_view::npos) {
    for (std::string_view keyword : {"PROJCS[", "GEOGCS["}) {
      const size_t start = u.find(keyword);
      if (start == std::string_view::npos) continue;
      const std::string_view block = node_block(u, start, keyword.size());
      const size_t found = block.rfind(marker);
      if (found == std::string_view::npos) continue;
      // The digit scan may run past the block, to the end of the text.
      if (auto code = digits_after(u, start + found + marker.size())) return code;
    }
  }
  const size_t found = u.rfind(marker);
  if (found == std::string_view::npos) return std::nullopt;
  return digits_after(u, found + marker.size());
}

std::optional<uint32_t> epsg_from_wkt(std::string_view text) {
  if (auto code = extract_epsg_after_marker(text, "AUTHORITY[\"EPSG\",")) return code;
  if (auto code = extract_epsg_after_marker(text, "ID[\"EPSG\",")) return code;
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.find_first_of("[](") != std::string_view::npos) return std::nullopt;
  return epsg_from_srs_reference(trimmed);
}

}  // namespace kxprojection::epsg

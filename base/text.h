// Small text helpers shared by every library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxbase {

// Bytes as upper-case hexadecimal pairs: how text formats carry binary values
// (other writers and readers use the same form).
inline void append_hex_upper(std::string& out, const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

// The C locale's white space: ' ', '\t', '\n', '\v', '\f', '\r'.
inline bool ascii_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without that white space at either end.
inline std::string_view ascii_trim(std::string_view s) {
  while (!s.empty() && ascii_is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Equal after folding ASCII letters to lower case; other bytes compare as they
// are (no locale, no Unicode case mapping). For keys, keywords and header names.
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Whether `s` begins with `prefix`, ASCII letters compared without case.
inline bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// One byte folded; other bytes as they are.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// Copies with ASCII letters folded to lower or upper case; other bytes, UTF-8
// sequences included, stay as they are.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// The text in double quotes, each '"' inside doubled: a quoted WKT text or
// SQL identifier.
std::string double_quoted(std::string_view text);

// The text with '&', '<', '>' and '"' as entity references, for element text
// and double-quoted attribute values; apostrophes and every other byte stay
// as they are.
std::string xml_escape(std::string_view text);

// "&lt;", "&gt;", "&quot;", "&apos;" and "&amp;" replaced by their characters;
// everything else, character references and unknown entities included, kept
// as written. One pass: "&amp;lt;" gives "&lt;".
std::string xml_unescape(std::string_view text);

// An optional '+' and ASCII decimal digits, within 64 unsigned bits; anything
// else (white space, a sign '-', no digits, overflow) is nullopt.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace kxbase

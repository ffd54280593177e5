// UTF-8 shared by every text reader: the encoding of one code point (JSON
// escapes, XML character references, code pages, the SQL tokenizer) and the
// well-formedness check applied to names, headers and text fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kxbase {

// Appends the UTF-8 bytes of `cp` (at most U+10FFFF; callers pass valid
// scalar values).
inline void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True when the bytes are well-formed UTF-8 (RFC 3629): no overlong forms,
// surrogates, code points beyond U+10FFFF or truncated sequences.
bool is_valid_utf8(std::string_view bytes);

// Length of the valid UTF-8 sequence starting at s[i] (i < s.size()), or 0
// when the bytes there are not one; `bad` is then the length of the maximal
// invalid prefix (Unicode 15, section 3.9, "U+FFFD substitution of maximal
// subparts").
size_t utf8_sequence_length(std::string_view s, size_t i, size_t& bad);

// The text with every maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace kxbase

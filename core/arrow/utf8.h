// UTF-8 text for Arrow's string columns, which must hold valid UTF-8: bytes
// from blobs, from producers that broke the rule, or from files read with the
// wrong code page are repaired rather than passed on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace gorvex::arrow {

// The bytes read as UTF-8, each maximal invalid subsequence replaced by one
// U+FFFD (the Unicode "substitution of maximal subparts" practice).
std::string utf8_lossy(std::span<const uint8_t> bytes);

inline std::string utf8_lossy(std::string_view s) {
  return utf8_lossy(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Appends the text, repaired when it is not well-formed.
inline void append_utf8_text(std::string& out, std::string_view s) {
  if (kxbase::is_valid_utf8(s)) out.append(s);
  else out += utf8_lossy(s);
}
inline std::string utf8_text(std::string_view s) { return kxbase::is_valid_utf8(s) ? std::string(s) : utf8_lossy(s); }

}  // namespace gorvex::arrow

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

// Whether the bytes are all below 0x80.
bool is_ascii(std::string_view s);

// Whether every piece of `run` is well-formed UTF-8, the pieces being cut at
// start(1) .. start(pieces - 1) (offsets into `run`, rising): the run as a
// whole is well-formed and no cut falls inside a character. One pass over
// a column's bytes in place of a check per value.
template <class Start>
bool pieces_valid_utf8(std::string_view run, size_t pieces, Start start) {
  if (is_ascii(run)) return true;
  if (!kxbase::is_valid_utf8(run)) return false;
  for (size_t i = 1; i < pieces; ++i) {
    const size_t at = static_cast<size_t>(start(i));
    if (at < run.size() && (static_cast<uint8_t>(run[at]) & 0xC0) == 0x80) return false;
  }
  return true;
}

}  // namespace gorvex::arrow

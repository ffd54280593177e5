// The character sets a MapInfo table names for its text ("!charset" line and
// the Charset clause of the "Type" line), and their decoding into UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace gorvex::drivers::mapinfo::tab {

enum class Charset {
  Neutral,   // UTF-8 when the whole text is valid UTF-8, else ISO-8859-1
  Latin1,    // Windows-1252 (WindowsLatin1, WindowsLatin2, ISO8859_1)
  Cyrillic,  // Windows-1251
  Utf8,      // UTF-8, invalid sequences replaced by U+FFFD
};

// The set a name selects: quotes at both ends dropped, ASCII letters folded,
// then an exact match; every other name is Neutral.
Charset parse_charset(std::string_view name);

// The bytes as UTF-8 text under the given set. Never fails.
std::string decode(std::string_view bytes, Charset charset);

// One character per byte with the byte's value as code point (ISO-8859-1).
std::string latin1_to_utf8(std::string_view bytes);

// Valid UTF-8 kept; each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace gorvex::drivers::mapinfo::tab

// The character sets a MapInfo table names for its text ("!charset" line and
// the Charset clause of the "Type" line), and their decoding into UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace gorvex::drivers::mapinfo::tab {

enum class Charset {
  Neutral,   // UTF-8 when the whole text is valid UTF-8, else ISO-8859-1
  Latin1,    // Windows-1252 (WindowsLatin1)
  Cyrillic,  // Windows-1251 (WindowsCyrillic)
  Utf8,      // UTF-8, invalid sequences replaced by U+FFFD
  // The other code pages MapInfo names; decoded through the C library's
  // converters (code_page_of gives the converter's name).
  Latin2,       // WindowsLatin2: Windows-1250
  Greek,        // WindowsGreek: Windows-1253
  Turkish,      // WindowsTurkish: Windows-1254
  Hebrew,       // WindowsHebrew: Windows-1255
  Arabic,       // WindowsArabic: Windows-1256
  BalticRim,    // WindowsBalticRim: Windows-1257
  Japanese,     // WindowsJapanese: CP932
  SimpChinese,  // WindowsSimpChinese: CP936
  Korean,       // WindowsKorean: CP949
  TradChinese,  // WindowsTradChinese: CP950
  Iso8859_1,
  Iso8859_2,
  Iso8859_3,
  Iso8859_4,
  Iso8859_5,
  Iso8859_6,
  Iso8859_7,
  Iso8859_8,
  Iso8859_9,
  Cp437,  // CodePage437 and the other DOS code pages below
  Cp850,
  Cp852,
  Cp855,
  Cp857,
  Cp860,
  Cp861,
  Cp863,
  Cp864,
  Cp865,
  Cp869,
};

// The set a name selects: quotes at both ends dropped, ASCII letters folded,
// then an exact match; every other name is Neutral.
Charset parse_charset(std::string_view name);

// The converter name of a code page set ("CP1250", "ISO-8859-2"); empty for
// Neutral and Utf8.
std::string_view code_page_of(Charset charset);

// The bytes as UTF-8 text under the given set. Never fails: a byte sequence
// the code page does not define becomes U+FFFD.
std::string decode(std::string_view bytes, Charset charset);

// One character per byte with the byte's value as code point (ISO-8859-1).
std::string latin1_to_utf8(std::string_view bytes);

// Valid UTF-8 kept; each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace gorvex::drivers::mapinfo::tab

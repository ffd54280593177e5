// Small text helpers shared by every library.
#pragma once

#include <string_view>

namespace kxbase {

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

}  // namespace kxbase

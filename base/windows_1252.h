// The windows-1252 code page, shared by every reader of legacy text (XML
// documents that declare it, MapInfo tables). Python's cp1252 codec checks
// the table in the MapInfo charset tests.
#pragma once

#include <cstdint>

namespace kxbase {

// The code point of a windows-1252 byte: 0x80-0x9F from the code page's
// table, every other byte as in ISO-8859-1. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their value, as C1
// controls.
inline char32_t windows_1252_code_point(uint8_t byte) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : byte;
}

}  // namespace kxbase

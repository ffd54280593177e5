#include "base/utf8.h"
#include "base/text.h"
#include "base/windows_1252.h"
#include "core/drivers/vector/mapinfo/charset.h"

#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::mapinfo::tab {

namespace {

#include "core/drivers/vector/mapinfo/charset_tables.inc"

void put(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when none starts there;
// for an invalid start, `bad` gets the length of the maximal invalid prefix.
size_t valid_at(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The maximal prefix of a valid sequence counts as one invalid unit.
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      bad = k;
      return 0;
    }
  }
  return n;
}

}  // namespace

Charset parse_charset(std::string_view name) {
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  const std::string lower = kxbase::ascii_lower(name);
  if (lower == "iso8859_1" || lower == "windowslatin1" || lower == "windowslatin2") return Charset::Latin1;
  if (lower == "windowscyrillic") return Charset::Cyrillic;
  if (lower == "utf8" || lower == "utf-8") return Charset::Utf8;
  return Charset::Neutral;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) put(out, static_cast<unsigned char>(ch));
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 1;
    const size_t n = valid_at(bytes, i, bad);
    if (n > 0) {
      out.append(bytes.data() + i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::string decode(std::string_view bytes, Charset charset) {
  switch (charset) {
    case Charset::Neutral:
      if (kxbase::is_valid_utf8(bytes)) return std::string(bytes);
      return latin1_to_utf8(bytes);
    case Charset::Utf8:
      if (kxbase::is_valid_utf8(bytes)) return std::string(bytes);
      return utf8_lossy(bytes);
    case Charset::Latin1: {
      std::string out;
      out.reserve(bytes.size());
      for (char ch : bytes) {
        const unsigned char b = static_cast<unsigned char>(ch);
        put(out, kxbase::windows_1252_code_point(b));
      }
      return out;
    }
    case Charset::Cyrillic: {
      std::string out;
      out.reserve(bytes.size());
      for (char ch : bytes) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x80) put(out, b);
        else if (b < 0xC0) put(out, kCp1251High[b - 0x80]);
        else put(out, 0x0410 + (b - 0xC0));
      }
      return out;
    }
  }
  return std::string(bytes);
}

}  // namespace gorvex::drivers::mapinfo::tab

#include "base/utf8.h"
#include "base/text.h"
#include "base/windows_1252.h"
#include "core/drivers/vector/mapinfo/charset.h"

#include "core/drivers/vector/text_common.h"
#include "vector_lib/dbase/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <span>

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

struct Named {
  std::string_view name;  // as MapInfo writes it, ASCII lower case
  Charset charset;
  std::string_view code_page;  // converter name; empty for the built-in tables
};

// Every name MapInfo tables use for a character set, with its code page.
constexpr Named kNames[] = {
    {"neutral", Charset::Neutral, ""},
    {"utf8", Charset::Utf8, ""},
    {"utf-8", Charset::Utf8, ""},
    {"windowslatin1", Charset::Latin1, ""},
    {"windowscyrillic", Charset::Cyrillic, ""},
    {"windowslatin2", Charset::Latin2, "CP1250"},
    {"windowsgreek", Charset::Greek, "CP1253"},
    {"windowsturkish", Charset::Turkish, "CP1254"},
    {"windowshebrew", Charset::Hebrew, "CP1255"},
    {"windowsarabic", Charset::Arabic, "CP1256"},
    {"windowsbalticrim", Charset::BalticRim, "CP1257"},
    {"windowsjapanese", Charset::Japanese, "CP932"},
    {"windowssimpchinese", Charset::SimpChinese, "CP936"},
    {"windowskorean", Charset::Korean, "CP949"},
    {"windowstradchinese", Charset::TradChinese, "CP950"},
    {"iso8859_1", Charset::Iso8859_1, "ISO-8859-1"},
    {"iso8859_2", Charset::Iso8859_2, "ISO-8859-2"},
    {"iso8859_3", Charset::Iso8859_3, "ISO-8859-3"},
    {"iso8859_4", Charset::Iso8859_4, "ISO-8859-4"},
    {"iso8859_5", Charset::Iso8859_5, "ISO-8859-5"},
    {"iso8859_6", Charset::Iso8859_6, "ISO-8859-6"},
    {"iso8859_7", Charset::Iso8859_7, "ISO-8859-7"},
    {"iso8859_8", Charset::Iso8859_8, "ISO-8859-8"},
    {"iso8859_9", Charset::Iso8859_9, "ISO-8859-9"},
    {"codepage437", Charset::Cp437, "CP437"},
    {"codepage850", Charset::Cp850, "CP850"},
    {"codepage852", Charset::Cp852, "CP852"},
    {"codepage855", Charset::Cp855, "CP855"},
    {"codepage857", Charset::Cp857, "CP857"},
    {"codepage860", Charset::Cp860, "CP860"},
    {"codepage861", Charset::Cp861, "CP861"},
    {"codepage863", Charset::Cp863, "CP863"},
    {"codepage864", Charset::Cp864, "CP864"},
    {"codepage865", Charset::Cp865, "CP865"},
    {"codepage869", Charset::Cp869, "CP869"},
};

constexpr size_t kCharsets = static_cast<size_t>(Charset::Cp869) + 1;

bool multibyte(Charset c) {
  return c == Charset::Japanese || c == Charset::SimpChinese || c == Charset::Korean || c == Charset::TradChinese;
}

// The UTF-8 text of every byte of a single-byte code page. Each byte is
// converted alone and the converter flushed after it: converters of pages
// with combining marks (Windows-1255) hold a letter back until they see
// what follows, and would otherwise give nothing for it.
std::array<std::string, 256> byte_table(std::string_view code_page) {
  std::array<std::string, 256> out;
  iconv_t cd = iconv_open("UTF-8", std::string(code_page).c_str());
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80 || cd == reinterpret_cast<iconv_t>(-1)) {
      out[b] = b < 0x80 ? std::string(1, static_cast<char>(b)) : std::string("\xEF\xBF\xBD");
      continue;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char buf[32];
    char* inp = &in;
    size_t inleft = 1;
    char* outp = buf;
    size_t outleft = sizeof buf;
    const bool ok = iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outp, &outleft) != static_cast<size_t>(-1);
    out[b] = ok && outp > buf ? std::string(buf, static_cast<size_t>(outp - buf)) : std::string("\xEF\xBF\xBD");
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return out;
}

// The tables and decoders of the code page sets, made on first use and
// shared (immutable once made).
struct CodePages {
  std::array<std::array<std::string, 256>, kCharsets> tables;
  std::array<kxvector::dbase::TextDecoder, kCharsets> decoders;  // multi-byte pages
};

const CodePages& code_pages() {
  static const CodePages pages = [] {
    CodePages out;
    for (const Named& n : kNames) {
      if (n.code_page.empty()) continue;
      const size_t k = static_cast<size_t>(n.charset);
      if (multibyte(n.charset)) out.decoders[k] = kxvector::dbase::TextDecoder::from_cpg(n.code_page);
      else out.tables[k] = byte_table(n.code_page);
    }
    return out;
  }();
  return pages;
}

}  // namespace

std::string_view code_page_of(Charset charset) {
  for (const Named& n : kNames)
    if (n.charset == charset) return n.code_page;
  return {};
}

Charset parse_charset(std::string_view name) {
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  const std::string lower = kxbase::ascii_lower(name);
  for (const Named& n : kNames)
    if (n.name == lower) return n.charset;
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
    default: {
      if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
      const CodePages& pages = code_pages();
      const size_t k = static_cast<size_t>(charset);
      if (multibyte(charset)) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        return pages.decoders[k].decode(std::span<const uint8_t>(p, bytes.size()));
      }
      std::string out;
      out.reserve(bytes.size() + bytes.size() / 2);
      for (char ch : bytes) out += pages.tables[k][static_cast<unsigned char>(ch)];
      return out;
    }
  }
  return std::string(bytes);
}

}  // namespace gorvex::drivers::mapinfo::tab

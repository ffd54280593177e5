#include "base/xml_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using kxbase::InvalidUtf8;
using Kind = kxbase::XmlEncodingFault::Kind;

// UTF-16 bytes of a text, with or without a byte-order mark.
std::string utf16(std::u16string_view text, bool big_endian, bool mark) {
  std::string out;
  auto put = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  if (mark) put(0xFEFF);
  for (const char16_t u : text) put(u);
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  InvalidUtf8 invalid;
  std::string want;  // the UTF-8 text, or the fault's message
  bool fails = false;
  Kind kind = Kind::InvalidData;
};

std::string decl(std::string_view encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>";
}

TEST(XmlEncoding, DecodesWhatTheMarkOrDeclarationSays) {
  const std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u20AC\U0001F600\u00E9</a>";
  const std::string doc8 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\u20AC\U0001F600\u00E9</a>";
  const std::vector<Case> cases = {
      {"utf8 plain", "<a>\xC3\xA9</a>", InvalidUtf8::Refuse, "<a>\xC3\xA9</a>"},
      {"utf8 mark dropped", "\xEF\xBB\xBF<a/>", InvalidUtf8::Refuse, "<a/>"},
      {"utf16le mark", utf16(doc, false, true), InvalidUtf8::Refuse, doc8},
      {"utf16be mark", utf16(doc, true, true), InvalidUtf8::Refuse, doc8},
      {"utf16le no mark", utf16(doc, false, false), InvalidUtf8::Refuse, doc8},
      {"utf16be no mark", utf16(doc, true, false), InvalidUtf8::Refuse, doc8},
      // ISO-8859-1 keeps 0x80-0x9F as C1 controls; windows-1252 maps them.
      {"latin1", decl("ISO-8859-1") + "\x80\xE9\xFF", InvalidUtf8::Refuse,
       decl("ISO-8859-1") + "\xC2\x80\xC3\xA9\xC3\xBF"},
      {"windows-1252", decl("windows-1252") + "\x80\x8A\x9F\x81\xE9", InvalidUtf8::Refuse,
       decl("windows-1252") + "\xE2\x82\xAC\xC5\xA0\xC5\xB8\xC2\x81\xC3\xA9"},
      {"cp1252 single quotes", "<?xml version='1.0' encoding = 'CP1252' ?>\x93", InvalidUtf8::Refuse,
       "<?xml version='1.0' encoding = 'CP1252' ?>\xE2\x80\x9C"},
      {"declared ascii", decl("US-ASCII") + "<a/>", InvalidUtf8::Refuse, decl("US-ASCII") + "<a/>"},
      // Bytes that are not UTF-8 in a document read as UTF-8.
      {"invalid utf8 as latin1", decl("UTF-8") + "\xE9", InvalidUtf8::Latin1, decl("UTF-8") + "\xC3\xA9"},
      {"invalid utf8 refused", "<a>\xE9</a>", InvalidUtf8::Refuse,
       "XML: the document is not valid UTF-8 (byte 3) and declares no other encoding", true},
      // Encodings outside the list are named, never guessed at.
      {"shift_jis", decl("Shift_JIS") + "<a/>", InvalidUtf8::Latin1,
       "XML encoding 'Shift_JIS' is not supported (UTF-8, UTF-16, US-ASCII, ISO-8859-1 and windows-1252 are)", true,
       Kind::Unsupported},
      {"utf32 mark", std::string("\xFF\xFE\0\0<\0\0\0", 8), InvalidUtf8::Latin1,
       "XML encoding 'UTF-32' is not supported (UTF-8, UTF-16, US-ASCII, ISO-8859-1 and windows-1252 are)", true,
       Kind::Unsupported},
      {"ebcdic", "\x4C\x6F\xA7\x94", InvalidUtf8::Latin1,
       "XML encoding 'EBCDIC' is not supported (UTF-8, UTF-16, US-ASCII, ISO-8859-1 and windows-1252 are)", true,
       Kind::Unsupported},
      // Broken UTF-16 and a declaration the bytes contradict.
      {"utf16 odd length", utf16(u"<a/>", false, true) + "x", InvalidUtf8::Latin1,
       "XML: UTF-16LE text ends inside a character", true},
      {"utf16 lone low surrogate", utf16(u"<a>\xDC00</a>", true, true), InvalidUtf8::Latin1,
       "XML: UTF-16BE text holds a lone surrogate at byte 8", true},
      {"utf16 high surrogate at end", utf16(u"<a/>\xD83D", false, true), InvalidUtf8::Latin1,
       "XML: UTF-16LE text holds a lone surrogate at byte 10", true},
      {"utf16 declared in single bytes", decl("UTF-16") + "<a/>", InvalidUtf8::Latin1,
       "XML: the declaration says UTF-16 but the document is written in single bytes (no byte-order mark)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = kxbase::xml_to_utf8(c.bytes, c.invalid);
    if (c.fails) {
      ASSERT_FALSE(r.ok()) << r.value();
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_EQ(r.error().message, c.want);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r.value(), c.want);
    }
  }
}

}  // namespace

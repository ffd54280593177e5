#include "base/text.h"

#include <gtest/gtest.h>
#include <optional>

#include <string>
#include <string_view>
#include <utility>

namespace {

// Only the 26 ASCII letters change case; every other byte (the neighbours of
// the letter ranges, controls, UTF-8 lead and continuation bytes) stays, in
// the byte and in the string forms alike.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string lower = kxbase::ascii_lower(all), upper = kxbase::ascii_upper(all);
  ASSERT_EQ(lower.size(), 256u);
  ASSERT_EQ(upper.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want_lower = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    const char want_upper = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(kxbase::ascii_lower(c), want_lower) << b;
    EXPECT_EQ(kxbase::ascii_upper(c), want_upper) << b;
    EXPECT_EQ(lower[b], want_lower) << b;
    EXPECT_EQ(upper[b], want_upper) << b;
  }
}

// White space is the C locale's six bytes and nothing else: not NUL, not the
// UTF-8 no-break space, not the other controls.
TEST(AsciiSpace, TrimsTheCLocaleWhiteSpaceOnly) {
  for (int b = 0; b < 256; ++b) {
    const bool want = b == ' ' || (b >= '\t' && b <= '\r');
    EXPECT_EQ(kxbase::ascii_is_space(static_cast<char>(b)), want) << b;
  }
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\n\v\f\ra b\r\n", "a b"},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {std::string_view("\0x\0", 3), std::string_view("\0x\0", 3)},
      {"\x1Fx\x0E", "\x1Fx\x0E"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(kxbase::ascii_trim(text), want) << text;
}

TEST(AsciiCase, ComparesWithoutCase) {
  const struct {
    std::string_view a, b;
    bool equal, a_starts_with_b;
  } cases[] = {
      {"GeoTIFF", "geotiff", true, true},
      {"gpkg_contents", "GPKG_", false, true},
      {"NaN", "nan", true, true},
      {"nan", "nanx", false, false},
      {"", "", true, true},
      {"abc", "", false, true},
      {"@[`{", "`{@[", false, false},          // neighbours of the letter ranges do not fold
      {"\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9", true, true},  // UTF-8 bytes compared as they are
      {"\xC3\x89", "\xC3\xA9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kxbase::ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(kxbase::ascii_iequals(c.b, c.a), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(kxbase::ascii_istarts_with(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
  }
}

// The four characters of markup become references, the ampersand once (an
// entity in the input is escaped, not kept); the apostrophe and every other
// byte, UTF-8 and controls included, are left alone.
TEST(XmlText, EscapesMarkupCharactersOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a<b&c>d", "a&lt;b&amp;c&gt;d"},
      {"\"it's\"", "&quot;it's&quot;"},
      {"&amp;", "&amp;amp;"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
      {std::string_view("\x01\t\xC3\xA9\0", 5), std::string_view("\x01\t\xC3\xA9\0", 5)},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(kxbase::xml_escape(text), want) << text;
}

// The five named references are decoded in one pass, so a decoded ampersand
// never starts another reference; character references, unknown entities and
// lone ampersands are kept as written. Unescaping undoes escaping.
TEST(XmlText, UnescapesTheNamedReferencesInOnePass) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"&amp;lt; &apos; &quot; &#65;", "&lt; ' \" &#65;"},
      {"&amp;lt; &quot;&apos;&gt;&lt; &bogus; &", "&lt; \"'>< &bogus; &"},
      {"&&lt;amp;", "&<amp;"},
      {"&l&amp;t;", "&l&t;"},
      {"&amp", "&amp"},
      {"plain", "plain"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(kxbase::xml_unescape(text), want) << text;
  const std::string all = "<a href=\"x\">Tom & Jerry's &amp; &#65;</a>";
  EXPECT_EQ(kxbase::xml_unescape(kxbase::xml_escape(all)), all);
}

}  // namespace

TEST(DecimalText, ReadsUnsignedDigitsWithinSixtyFourBits) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kxbase::parse_unsigned_decimal(c.text), c.want) << c.text;
}

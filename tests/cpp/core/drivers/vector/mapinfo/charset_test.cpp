#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/drivers/vector/mapinfo/charset.h"
#include "support/python_oracle.h"

namespace {

using gorvex::drivers::mapinfo::tab::Charset;
using gorvex::drivers::mapinfo::tab::decode;
using gorvex::drivers::mapinfo::tab::latin1_to_utf8;
using gorvex::drivers::mapinfo::tab::parse_charset;

TEST(MapInfoCharset, NamesSelectSets) {
  const struct {
    const char* name;
    Charset want;
  } cases[] = {
      {"\"UTF-8\"", Charset::Utf8},       {"utf8", Charset::Utf8},          {"Utf-8", Charset::Utf8},
      {"\" utf8 \"", Charset::Neutral},   {"Neutral", Charset::Neutral},    {"WindowsGreek", Charset::Neutral},
      {"ISO8859_2", Charset::Neutral},    {"", Charset::Neutral},           {"WindowsLatin2", Charset::Latin1},
      {"WindowsLatin1", Charset::Latin1}, {"ISO8859_1", Charset::Latin1},   {"WindowsCyrillic", Charset::Cyrillic},
      {"utf8x", Charset::Neutral},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_charset(c.name), c.want) << c.name;
}

TEST(MapInfoCharset, DecodesBytes) {
  const struct {
    std::string bytes;
    Charset set;
    std::string want;
  } cases[] = {
      {"\xC3\xA9", Charset::Neutral, "\xC3\xA9"},
      {"\xE9", Charset::Neutral, "\xC3\xA9"},
      // One invalid byte switches the whole text to single bytes.
      {"A\xE9\xC3\xA9", Charset::Neutral, "A\xC3\xA9\xC3\x83\xC2\xA9"},
      {"\xE9", Charset::Utf8, "\xEF\xBF\xBD"},
      {"a\xF0\x9F\x98z", Charset::Utf8, "a\xEF\xBF\xBDz"},
      {"\xC3\xA9", Charset::Latin1, "\xC3\x83\xC2\xA9"},
      {"\x80", Charset::Latin1, "\xE2\x82\xAC"},
      {"\x81", Charset::Latin1, "\xC2\x81"},
      {"\x9F", Charset::Latin1, "\xC5\xB8"},
      {"\xC0", Charset::Cyrillic, "\xD0\x90"},
      {"\xFF", Charset::Cyrillic, "\xD1\x8F"},
      {"\xA8", Charset::Cyrillic, "\xD0\x81"},
      {"\x98", Charset::Cyrillic, "\xC2\x98"},
      {"\x88", Charset::Cyrillic, "\xE2\x82\xAC"},
      {"\xB9", Charset::Cyrillic, "\xE2\x84\x96"},
      {"", Charset::Cyrillic, ""},
      {"", Charset::Utf8, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes, c.set), c.want) << c.bytes;
  EXPECT_EQ(latin1_to_utf8("\x80"), "\xC2\x80");
}

TEST(MapInfoCharset, EveryHighByteMatchesPythonCodecs) {
  if (!gorvex_test::python_can_import("codecs")) GTEST_SKIP() << "python3 is the code page oracle";
  // One line per byte: the cp1252 and cp1251 decodings as UTF-8 hex.
  const std::string code =
      "import sys\n"
      "for b in range(128, 256):\n"
      "    out = []\n"
      "    for cp in ('cp1252', 'cp1251'):\n"
      "        try: s = bytes([b]).decode(cp)\n"
      "        except UnicodeDecodeError: s = chr(b)\n"
      "        out.append(s.encode('utf-8').hex())\n"
      "    print(' '.join(out))\n";
  auto run = gorvex_test::run_python_code(code);
  ASSERT_TRUE(run.ok()) << run.out;
  std::istringstream lines(run.out);
  auto hex = [](const std::string& s) {
    std::string out;
    char buf[3];
    for (unsigned char c : s) std::snprintf(buf, sizeof buf, "%02x", c), out += buf;
    return out;
  };
  for (int b = 128; b < 256; ++b) {
    std::string w1252, w1251;
    lines >> w1252 >> w1251;
    const std::string byte(1, static_cast<char>(b));
    // Latin1 decodes 0xA0-0xFF as ISO-8859-1, which is where cp1252 agrees.
    EXPECT_EQ(hex(decode(byte, Charset::Latin1)), w1252) << b;
    EXPECT_EQ(hex(decode(byte, Charset::Cyrillic)), w1251) << b;
  }
}

TEST(MapInfoCharset, GeneratedTablesAreCurrent) {
  if (!gorvex_test::python_can_import("codecs")) GTEST_SKIP() << "python3 runs the generator";
  auto out = gorvex_test::run_python_script(gorvex_test::source_path("tools/gen_mapinfo_charsets.py"), {"--stdout"});
  ASSERT_TRUE(out.has_value());
  std::ifstream f(gorvex_test::source_path("core/drivers/vector/mapinfo/charset_tables.inc"), std::ios::binary);
  std::stringstream committed;
  committed << f.rdbuf();
  EXPECT_EQ(*out, committed.str()) << "run tools/gen_mapinfo_charsets.py";
}

}  // namespace

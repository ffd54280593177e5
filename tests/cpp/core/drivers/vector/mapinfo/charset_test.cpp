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
      {"\" utf8 \"", Charset::Neutral},   {"Neutral", Charset::Neutral},    {"WindowsGreek", Charset::Greek},
      {"ISO8859_2", Charset::Iso8859_2},  {"", Charset::Neutral},           {"WindowsLatin2", Charset::Latin2},
      {"WindowsLatin1", Charset::Latin1}, {"ISO8859_1", Charset::Iso8859_1}, {"WindowsCyrillic", Charset::Cyrillic},
      {"utf8x", Charset::Neutral},        {"\"WindowsTurkish\"", Charset::Turkish},
      {"WINDOWSBALTICRIM", Charset::BalticRim}, {"CodePage850", Charset::Cp850},
      {"WindowsJapanese", Charset::Japanese},   {"WindowsThai", Charset::Neutral},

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

// Every code page set against Python's codecs, byte by byte for the single
// byte pages and on a sample text for the multi-byte ones.
TEST(MapInfoCharset, CodePagesMatchPythonCodecs) {
  if (!gorvex_test::python_can_import("codecs")) GTEST_SKIP() << "python3 is the code page oracle";
  const struct {
    const char* name;
    const char* codec;
  } sets[] = {
      {"WindowsLatin2", "cp1250"}, {"WindowsGreek", "cp1253"},    {"WindowsTurkish", "cp1254"},
      {"WindowsHebrew", "cp1255"}, {"WindowsArabic", "cp1256"},   {"WindowsBalticRim", "cp1257"},
      {"ISO8859_1", "latin_1"},    {"ISO8859_2", "iso8859_2"},    {"ISO8859_3", "iso8859_3"},
      {"ISO8859_4", "iso8859_4"},  {"ISO8859_5", "iso8859_5"},    {"ISO8859_6", "iso8859_6"},
      {"ISO8859_7", "iso8859_7"},  {"ISO8859_8", "iso8859_8"},    {"ISO8859_9", "iso8859_9"},
      {"CodePage437", "cp437"},    {"CodePage850", "cp850"},      {"CodePage852", "cp852"},
      {"CodePage855", "cp855"},    {"CodePage857", "cp857"},      {"CodePage860", "cp860"},
      {"CodePage861", "cp861"},    {"CodePage863", "cp863"},      {"CodePage865", "cp865"},
      {"CodePage869", "cp869"},
  };
  std::string code = "for cp in (";
  for (const auto& s : sets) code += std::string("'") + s.codec + "',";
  code +=
      "):\n"
      "    out = []\n"
      "    for b in range(128, 256):\n"
      "        try: out.append(bytes([b]).decode(cp).encode('utf-8').hex())\n"
      "        except UnicodeDecodeError: out.append('-')\n"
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
  for (const auto& s : sets) {
    const Charset set = parse_charset(s.name);
    ASSERT_NE(set, Charset::Neutral) << s.name;
    for (int b = 128; b < 256; ++b) {
      std::string want;
      lines >> want;
      if (want == "-") continue;  // undefined in the code page
      EXPECT_EQ(hex(decode(std::string(1, static_cast<char>(b)), set)), want) << s.name << " " << b;
    }
  }
  // Multi-byte pages: a sample text each, and ASCII passing through.
  EXPECT_EQ(decode("\x93\xfa\x96\x7b", Charset::Japanese), "\xE6\x97\xA5\xE6\x9C\xAC");   // 日本
  EXPECT_EQ(decode("\xd6\xd0\xce\xc4", Charset::SimpChinese), "\xE4\xB8\xAD\xE6\x96\x87");  // 中文
  EXPECT_EQ(decode("plain", Charset::Korean), "plain");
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

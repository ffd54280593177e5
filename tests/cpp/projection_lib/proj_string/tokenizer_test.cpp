#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "projection_lib/proj_string/tokenizer.h"

namespace kxprojection::proj_string {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct KeyCase {
  const char* text;
  const char* key;
  // nullptr: the key is a bare flag; "<missing>": the key is absent.
  const char* value;
};

TEST(ProjTokenizer, SplitsAtWhiteSpaceLowerCasesKeysAndKeepsTheLastOccurrence) {
  const KeyCase cases[] = {
      {"+proj=tmerc", "proj", "tmerc"},
      {"++proj=tmerc", "proj", "tmerc"},
      {"+ + +proj=tmerc", "proj", "tmerc"},
      {"+PROJ=UTM", "proj", "UTM"},
      {"+lon_0=10 +lon_0=20", "lon_0", "20"},
      {"+title=A=B c", "title", "A=B"},
      {"+title=A=B c", "c", nullptr},
      {"+x_0=", "x_0", ""},
      {"+south", "south", nullptr},
      {"+south=no", "south", "no"},
      // U+00A0, U+3000 and U+2028 separate tokens like blanks do.
      {"+a=1\xC2\xA0+b=2", "b", "2"},
      {"\xE3\x80\x80+a=1\xE3\x80\x80", "a", "1"},
      {"+a=1\xE2\x80\xA8+b=2", "a", "1"},
      {"\t +k=0.5 \n", "k", "0.5"},
      {"+", "+", "<missing>"},
      {"", "proj", "<missing>"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.text);
    const KeyMap keys = tokenize(c.text);
    const auto it = keys.find(c.key);
    if (c.value != nullptr && std::string(c.value) == "<missing>") {
      EXPECT_EQ(it, keys.end());
      continue;
    }
    ASSERT_NE(it, keys.end());
    if (c.value == nullptr) {
      EXPECT_FALSE(it->second.has_value());
    } else {
      ASSERT_TRUE(it->second.has_value());
      EXPECT_EQ(*it->second, c.value);
    }
  }
}

TEST(ProjTokenizer, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space("\xC2\x85 x \xE2\x80\xAF"), "x");
  // A non-breaking space inside a character sequence is not trimmed away
  // from a neighbouring multi-byte letter.
  EXPECT_EQ(trim_white_space("\xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(trim_white_space(" \xE2\x80\x8B"), "\xE2\x80\x8B");  // U+200B is not White_Space
}

struct NumberCase {
  const char* text;
  std::optional<double> expected;
};

TEST(ProjNumberReader, AcceptsTheStandardSyntaxOnly) {
  const NumberCase cases[] = {
      {"12.5", 12.5},        {"+1", 1.0},           {"-1.5E+3", -1500.0}, {".5", 0.5},
      {"1.", 1.0},           {"1e-3", 0.001},       {"inf", kInf},        {"-Infinity", -kInf},
      {"NaN", kNaN},         {"1e400", kInf},       {"-1e400", -kInf},    {"1e-400", 0.0},
      {"", std::nullopt},    {"1e", std::nullopt},  {".", std::nullopt},  {"1-2", std::nullopt},
      {" 1", std::nullopt},  {"1 ", std::nullopt},  {"0x10", std::nullopt}, {"1,5", std::nullopt},
      {"+-1", std::nullopt}, {"e5", std::nullopt},  {"nan(1)", std::nullopt}, {"infx", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<double> v = read_number(c.text);
    ASSERT_EQ(v.has_value(), c.expected.has_value());
    if (!v) continue;
    if (std::isnan(*c.expected)) {
      EXPECT_TRUE(std::isnan(*v));
    } else {
      EXPECT_EQ(*v, *c.expected);
    }
  }
}

TEST(ProjAngleReader, ReadsDegreesRadiansAndSexagesimalWithHemispheres) {
  const NumberCase cases[] = {
      {"12.5", 12.5},
      {"-12d30'", -12.5},
      {"12d30'45\"N", 12.0 + 30.0 / 60 + 45.0 / 3600},
      {"40d30'30\"", 40.0 + 30.0 / 60 + 30.0 / 3600},
      {"0.5r", 28.64788975654116},
      {"0.5R", 28.64788975654116},
      {"12d", 12.0},
      {"12D30", 12.5},
      {"-45d30", -45.5},
      {"45d30'", 45.5},
      // Hemisphere letters: S and W negate.
      {"45d30'S", -45.5},
      {"45d30'N", 45.5},
      {"96dW", -96.0},
      {"45N", 45.0},
      {"45.5S", -45.5},
      {"75W", -75.0},
      {"10E", 10.0},
      // Unreadable minutes count as 0; unreadable degrees make it absent.
      {"12dxx'", 12.0},
      {"abc", std::nullopt},
      {"xd30'", std::nullopt},
      {"r", std::nullopt},
      {"S", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    KeyMap keys;
    keys["lat_0"] = std::string(c.text);
    const std::optional<double> v = parse_angle(keys, "lat_0");
    ASSERT_EQ(v.has_value(), c.expected.has_value());
    if (v) EXPECT_NEAR(*v, *c.expected, 1e-12);
  }
}

TEST(ProjAngleReader, AbsentForMissingFlagOrEmptyValues) {
  const KeyMap keys = tokenize("+lat_0 +lon_0= +k=abc");
  EXPECT_FALSE(parse_angle(keys, "lat_0"));
  EXPECT_FALSE(parse_angle(keys, "lon_0"));
  EXPECT_FALSE(parse_angle(keys, "lat_1"));
  EXPECT_FALSE(parse_f64(keys, "k"));
  EXPECT_FALSE(parse_f64(keys, "lat_0"));
}

}  // namespace
}  // namespace kxprojection::proj_string

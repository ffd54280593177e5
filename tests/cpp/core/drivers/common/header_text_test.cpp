#include "core/drivers/common/header_text.h"
#include "core/drivers/common/side_files.h"

#include <gtest/gtest.h>

#include <cmath>

#include "raster_lib/formats/common/header_values.h"

namespace gorvex::drivers::common {
namespace {

TEST(ParseTokenF64, AcceptsDecimalsAndWordsOnly) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"0", 0.0},           {"-0", -0.0},         {"+7", 7.0},          {"1.", 1.0},
      {".5", 0.5},          {"-2.5e-3", -0.0025}, {"1E5", 1e5},         {"1e400", INFINITY},
      {"-1e-400", -0.0},    {"inf", INFINITY},    {"-Infinity", -INFINITY},
      {"0.30000000000000004", 0.30000000000000004},
      {"9007199254740993", 9007199254740992.0},  // beyond 53 bits: rounded to even
      {"", std::nullopt},   {".", std::nullopt},  {"-", std::nullopt},  {"1e", std::nullopt},
      {"1e+", std::nullopt}, {"0x10", std::nullopt}, {"1,5", std::nullopt}, {" 1", std::nullopt},
      {"nanx", std::nullopt}, {"1.2.3", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const std::optional<double> got = parse_token_f64(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (!got) continue;
    EXPECT_EQ(*got, *want) << text;
    EXPECT_EQ(std::signbit(*got), std::signbit(*want)) << text;
  }
  EXPECT_TRUE(std::isnan(*parse_token_f64("NaN")));
  // kxraster's grammar keeps the sign of "-nan"; this side's NaN is always positive.
  EXPECT_TRUE(std::signbit(*kxraster::formats::header::to_f64("-nan")));
  EXPECT_FALSE(std::signbit(*parse_token_f64("-nan")));
  EXPECT_FALSE(std::signbit(*parse_f64(" -NAN ")));
}

TEST(HeaderText, CountsNumbersAndNames) {
  EXPECT_EQ(parse_count(" +12 "), 12u);
  EXPECT_EQ(parse_count("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"18446744073709551616", "+", "-1", "1.0", ""}) EXPECT_EQ(parse_count(bad), std::nullopt) << bad;
  EXPECT_EQ(header_number(1e20), "100000000000000000000");
  EXPECT_EQ(header_number(0.1), "0.1");
  EXPECT_EQ(header_number(NAN), "nan");
  EXPECT_EQ(header_number(-INFINITY), "-inf");
  for (const char* ok : {"a.ref", "x", "..a"}) EXPECT_TRUE(is_bare_file_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "/etc/x", "a/b", "a\\b"}) EXPECT_FALSE(is_bare_file_name(bad)) << bad;
}

}  // namespace
}  // namespace gorvex::drivers::common

#include "core/crs/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/white_space.h"

namespace gorvex::crs {
namespace {

constexpr double kDeg = 0.017453292519943295;

TEST(Params, SplitsTokensIntoKeysAndValues) {
  auto p = Params::parse("  +proj=tmerc ++k=1 x_0=500000 + +no_defs +init=a=b +lat_0= =5\t+towgs84=1,2\xC2\xA0+last ");
  std::vector<std::pair<std::string, std::optional<std::string>>> want = {
      {"proj", "tmerc"}, {"k", "1"},     {"x_0", "500000"}, {"no_defs", std::nullopt}, {"init", "a=b"},
      {"lat_0", ""},     {"", "5"},      {"towgs84", "1,2"}, {"last", std::nullopt}};
  ASSERT_EQ(p.entries().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(p.entries()[i].key, want[i].first) << i;
    EXPECT_EQ(p.entries()[i].value, want[i].second) << i;
  }
}

TEST(Params, OnlyTheFirstEntryOfAKeyCounts) {
  struct Case {
    const char* text;
    std::optional<double> f64;
    bool has;
  };
  const Case cases[] = {
      {"+k=2 +k=3", 2.0, true},
      {"+k +k=3", std::nullopt, true},     // the first is a flag
      {"+k=abc +k=3", std::nullopt, true}, // the first does not parse
      {"+K=3", std::nullopt, false},       // keys are case-sensitive
      {"+k= 4.5", std::nullopt, true},     // white space ends the token: k is empty
      {"+k=0x10", std::nullopt, true},     // no hex
      {"+k=1_000", std::nullopt, true},
      {"+k=.5", 0.5, true},
      {"+k=5.", 5.0, true},
      {"+k=.", std::nullopt, true},
      {"+k=1e", std::nullopt, true},
      {"+k=-1E-2", -0.01, true},
      {"+k=+7", 7.0, true},
      {"+k=1e400", std::numeric_limits<double>::infinity(), true},
      {"+k=-Infinity", -std::numeric_limits<double>::infinity(), true},
  };
  for (const Case& c : cases) {
    auto p = Params::parse(c.text);
    EXPECT_EQ(p.f64("k"), c.f64) << c.text;
    EXPECT_EQ(p.has("k"), c.has) << c.text;
  }
  auto nan = Params::parse("+k=NaN").f64("k");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_FALSE(Params::parse("+k=nan(1)").f64("k"));
}

TEST(Params, StrDistinguishesFlagsFromEmptyValues) {
  auto p = Params::parse("+lat_0= +south +a=6378137 b=6356752");
  EXPECT_EQ(p.str("lat_0"), std::optional<std::string>(""));
  EXPECT_EQ(p.str("south"), std::nullopt);
  EXPECT_TRUE(p.has("south"));
  EXPECT_EQ(p.f64("b"), 6356752.0);  // a token without '+' is a parameter too
  EXPECT_FALSE(p.angle("lat_0"));
}

TEST(Params, ListsSkipEmptyAndUnreadablePieces) {
  struct Case {
    const char* text;
    std::optional<std::vector<double>> want;
  };
  const Case cases[] = {
      {"+towgs84=1,,2,x,3", std::vector<double>{1, 2, 3}},
      {"+towgs84=1,\xC2\xA0", std::vector<double>{1}},  // a no-break space ends the token
      {"+towgs84=", std::vector<double>{}},
      {"+towgs84=a,b", std::vector<double>{}},
      {"+towgs84", std::nullopt},
      {"+other=1", std::nullopt},
      {"+towgs84=-1.5,2e1,+3", std::vector<double>{-1.5, 20, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(Params::parse(c.text).list("towgs84"), c.want) << c.text;
}

TEST(Params, ReadsAnglesInDegreesAndSexagesimalNotation) {
  struct Case {
    const char* value;
    std::optional<double> degrees;
  };
  const Case cases[] = {
      {"45.5", 45.5},
      {"45.5N", 45.5},
      {"45.5S", -45.5},
      {"45.5e", 45.5},
      {"10d30'", 10.5},
      {"10d30", 10.5},
      {"30'", 0.5},
      {"-10d30'15\"", -(10 + 30 / 60.0 + 15 / 3600.0)},
      {"10d20'30\"W", -(10 + 20 / 60.0 + 30 / 3600.0)},
      {"10d-30", 9.5},
      {"10d30'15", 10 + 30 / 60.0 + 15 / 3600.0},
      {"12d", 12.0},
      {"N", 0.0},
      {"1.5r", 1.5 * 180.0 / M_PI},
      {"-0.25R", -0.25 * 180.0 / M_PI},
      {"45\xC2\xB0", std::nullopt},
      {"10D30", 10.5},
      {"10D30'S", -10.5},
      {"xd30", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = Params::parse(std::string("+lat_0=") + c.value).angle("lat_0");
    ASSERT_EQ(got.has_value(), c.degrees.has_value()) << c.value;
    if (got) EXPECT_NEAR(*got, *c.degrees * kDeg, 1e-15) << c.value;
  }
  auto south = Params::parse("+lat_0=S").angle("lat_0");
  ASSERT_TRUE(south);
  EXPECT_EQ(*south, 0.0);
  EXPECT_TRUE(std::signbit(*south));
}

TEST(Params, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(kxbase::trim_white_space("\xE3\x80\x80 x\xE2\x80\xAF\xC2\x85"), "x");
  EXPECT_EQ(kxbase::trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not white space
  EXPECT_EQ(parse_number(" 1"), std::nullopt);           // the reader itself does not trim
}

TEST(Params, ParsesUnsigned32BitCodes) {
  EXPECT_EQ(parse_u32("4326"), 4326u);
  EXPECT_EQ(parse_u32("+7"), 7u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "4294967296", "1a", "99999999999999999999"})
    EXPECT_EQ(parse_u32(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace gorvex::crs

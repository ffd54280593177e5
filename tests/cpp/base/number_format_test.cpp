#include "base/number_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ShortestCase {
  double v;
  const char* positional;
  const char* exp;
  const char* debug;
};

class ShortestTable : public ::testing::TestWithParam<ShortestCase> {};

TEST_P(ShortestTable, LaysOutShortestDigits) {
  const auto& c = GetParam();
  EXPECT_EQ(kxbase::format_shortest(c.v), c.positional);
  EXPECT_EQ(kxbase::format_shortest_exp(c.v), c.exp);
  EXPECT_EQ(kxbase::format_shortest_debug(c.v), c.debug);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ShortestTable,
    ::testing::Values(
        ShortestCase{1.0, "1", "1e0", "1.0"},
        ShortestCase{-2.5, "-2.5", "-2.5e0", "-2.5"},
        ShortestCase{0.1, "0.1", "1e-1", "0.1"},
        ShortestCase{0.0, "0", "0e0", "0.0"},
        ShortestCase{-0.0, "-0", "-0e0", "-0.0"},
        ShortestCase{1e-7, "0.0000001", "1e-7", "1e-7"},
        ShortestCase{0.0001, "0.0001", "1e-4", "0.0001"},
        ShortestCase{0.00001, "0.00001", "1e-5", "1e-5"},
        ShortestCase{1234.5, "1234.5", "1.2345e3", "1234.5"},
        ShortestCase{1e15, "1000000000000000", "1e15", "1000000000000000.0"},
        ShortestCase{1e16, "10000000000000000", "1e16", "1e16"},
        ShortestCase{3.4028234663852886e38, "340282346638528860000000000000000000000",
                     "3.4028234663852886e38", "3.4028234663852886e38"},
        ShortestCase{0.30000000000000004, "0.30000000000000004", "3.0000000000000004e-1",
                     "0.30000000000000004"},
        ShortestCase{kNaN, "NaN", "NaN", "NaN"},
        ShortestCase{kInf, "inf", "inf", "inf"},
        ShortestCase{-kInf, "-inf", "-inf", "-inf"}));

TEST(NumberFormat, SmallestSubnormalIsWrittenPositionally) {
  EXPECT_EQ(kxbase::format_shortest(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(kxbase::format_shortest_exp(5e-324), "5e-324");
  EXPECT_EQ(kxbase::format_shortest_debug(-5e-324), "-5e-324");
}

TEST(NumberFormat, FloatsUseTheirOwnShortestDigits) {
  EXPECT_EQ(kxbase::format_shortest(FLT_MAX), "340282350000000000000000000000000000000");
  EXPECT_EQ(kxbase::format_shortest(0.1f), "0.1");
  EXPECT_EQ(kxbase::format_shortest_exp(FLT_MAX), "3.4028235e38");
  EXPECT_EQ(kxbase::format_shortest_debug(1.5f), "1.5");
  EXPECT_EQ(kxbase::format_shortest(static_cast<double>(0.1f)), "0.10000000149011612");
  auto d = kxbase::shortest_digits(-0.0025);
  EXPECT_TRUE(d.negative);
  EXPECT_EQ(d.digits, "25");
  EXPECT_EQ(d.exponent, -3);
}

// Every layout must read back to the identical value.
TEST(NumberFormat, AllLayoutsRoundTrip) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    for (const std::string& s : {kxbase::format_shortest(v), kxbase::format_shortest_exp(v),
                                 kxbase::format_shortest_debug(v),
                                 kxbase::format_shortest_json(v)}) {
      double back = 0;
      auto r = std::from_chars(s.data(), s.data() + s.size(), back);
      ASSERT_EQ(r.ec, std::errc()) << s;
      ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
      ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << s;
    }
  }
}

TEST(NumberFormat, JsonLayout) {
  const std::pair<double, const char*> cases[] = {
      {10.0, "10.0"},          {0.00001, "0.00001"},     {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},         {2.5e20, "2.5e+20"},      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},      {0.0, "0.0"},             {-0.0, "-0.0"},
      {-2.5, "-2.5"},          {123456.789, "123456.789"}, {-1.7976931348623157e308, "-1.7976931348623157e+308"},
      {kNaN, "null"},          {kInf, "null"},           {-kInf, "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(kxbase::format_shortest_json(v), want) << want;
}

struct FixedCase {
  double v;
  unsigned decimals;
  const char* fixed;
  const char* trimmed;
};

class FixedTable : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedTable, RoundsExactBinaryValueTiesToEven) {
  const auto& c = GetParam();
  EXPECT_EQ(kxbase::format_fixed(c.v, c.decimals), c.fixed);
  EXPECT_EQ(kxbase::format_fixed_trimmed(c.v, c.decimals), c.trimmed);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FixedTable,
    ::testing::Values(FixedCase{1.5, 3, "1.500", "1.5"}, FixedCase{2.0, 6, "2.000000", "2"},
                      FixedCase{100.0, 0, "100", "100"}, FixedCase{-0.0001, 3, "-0.000", "-0"},
                      FixedCase{0.125, 2, "0.12", "0.12"}, FixedCase{0.375, 2, "0.38", "0.38"},
                      FixedCase{2.5, 0, "2", "2"}, FixedCase{3.5, 0, "4", "4"},
                      // 0.15 is 0.1499999999999999944... in binary: rounds down.
                      FixedCase{0.15, 1, "0.1", "0.1"},
                      FixedCase{1e21, 1, "1000000000000000000000.0", "1000000000000000000000"},
                      FixedCase{3.4028234663852886e38, 0,
                                "340282346638528859811704183484516925440",
                                "340282346638528859811704183484516925440"},
                      FixedCase{kNaN, 4, "NaN", "NaN"}, FixedCase{-kInf, 2, "-inf", "-inf"},
                      FixedCase{kInf, 0, "inf", "inf"}));

TEST(NumberFormat, FixedPadsVeryLongFractionsWithZeros) {
  const std::string s = kxbase::format_fixed(0.5, 5000);
  ASSERT_EQ(s.size(), 2u + 5000u);
  EXPECT_EQ(s.substr(0, 3), "0.5");
  EXPECT_EQ(s.find_first_not_of('0', 3), std::string::npos);
  // The exact expansion of the smallest subnormal ends at its 1074th digit.
  const std::string tiny = kxbase::format_fixed(5e-324, 1200);
  EXPECT_EQ(tiny.substr(2 + 1073, 1), "5");
  EXPECT_EQ(tiny.find_first_not_of('0', 2 + 1074), std::string::npos);
  EXPECT_EQ(kxbase::format_fixed_trimmed(5e-324, 1200).size(), 2u + 1074u);
}

}  // namespace

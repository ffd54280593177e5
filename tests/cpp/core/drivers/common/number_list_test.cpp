#include "core/drivers/common/number_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace gorvex::drivers::common {
namespace {

struct Case {
  std::string text;
  std::vector<double> expected;
};

TEST(ParseNumbers, KeepsTheTokensThatReadAsNumbers) {
  const Case cases[] = {
      {"0 1 0 10 0 -1", {0, 1, 0, 10, 0, -1}},
      {"  440720 60 0 3751320 0 -60 ", {440720, 60, 0, 3751320, 0, -60}},
      {"1e3\t-2.5E-1\n+.5", {1000, -0.25, 0.5}},
      {"1 abc 2 3x 4", {1, 2, 4}},
      {"1,2 3", {3}},  // commas do not separate
      {"", {}},
      {"   ", {}},
      // Unicode white space separates: NO-BREAK SPACE, EM SPACE, IDEOGRAPHIC SPACE.
      {"1\xC2\xA0" "2\xE2\x80\x83" "3\xE3\x80\x80" "4", {1, 2, 3, 4}},
      // An invalid UTF-8 byte is part of its token.
      {"5 \xFF" "6 7", {5, 7}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_numbers(c.text), c.expected) << c.text;
}

TEST(ParseNumbers, ReadsInfinityAndNanWordsInAnyCase) {
  const auto v = parse_numbers("inf -Infinity NaN nan INF");
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[0], INFINITY);
  EXPECT_EQ(v[1], -INFINITY);
  EXPECT_TRUE(std::isnan(v[2]) && std::isnan(v[3]));
  EXPECT_EQ(v[4], INFINITY);
}

}  // namespace
}  // namespace gorvex::drivers::common

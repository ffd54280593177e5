#include "raster_lib/formats/common/world_file.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kxraster::formats::world_file {
namespace {

TEST(WorldFile, ParseBothSyntaxes) {
  const Values plain{30, 0, 0, -30, 500015, 3999985};
  struct Case {
    std::string text;
    Syntax syntax;
    std::optional<Values> values;  // none: fewer than six numbers
  };
  const std::vector<Case> cases = {
      {"30\n0\n0\n-30\n500015\n3999985\n", Syntax::Lines, plain},
      {"\n 30 \r\n\n0\n0\n\n-30\n500015\n3999985", Syntax::Lines, plain},
      {"30\n0\n0\n-30\n500015\n3999985\nnot read\n", Syntax::Lines, plain},
      {"30\n0\n0\n-30\n500015\n", Syntax::Lines, std::nullopt},
      {"", Syntax::Lines, std::nullopt},
      {"30 0 0 -30 500015 3999985", Syntax::Tokens, plain},
      {"30\tx 0\n0 -30 , 500015\f3999985 junk", Syntax::Tokens, plain},
      {"30 0 0 -30 500015", Syntax::Tokens, std::nullopt},
      {"3e1\n+0\n-0.0\n-3.0E1\n500015.\n3999985.000\n", Syntax::Tokens, plain},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text, c.syntax);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.values) << c.text;
  }
  // A line that is not one number ends a line-syntax read.
  for (std::string bad : {"30\n12,5\n", "30 0 0 -30 500015 3999985\n", "30\nx\n0\n0\n-30\n1\n2\n"}) {
    auto r = parse(bad, Syntax::Lines);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().text().starts_with("parse error in field 'world file value': got '")) << r.error().text();
  }
}

TEST(WorldFile, NumbersOfARasterAndTheirTransformAndText) {
  // 30 m cells, west edge 500000, north edge 4000000 (two rows).
  Raster r = *Raster::from_data({.cols = 3, .rows = 2, .x_min = 500000, .y_min = 3999940, .cell_size = 30},
                                std::vector<double>(6, 0));
  const Values v = of_raster(r);
  EXPECT_EQ(v, (Values{30, 0, 0, -30, 500015, 3999985}));
  EXPECT_EQ(to_transform(v), (std::array<double, 6>{500000, 30, 0, 4000000, 0, -30}));
  // Rotation terms move the outer corner by half of each.
  EXPECT_EQ(to_transform({2, 1, 4, -2, 10, 20}), (std::array<double, 6>{7, 2, 4, 20.5, 1, -2}));
  EXPECT_EQ(text(v, NumberStyle::Fixed15),
            "30.000000000000000\n0.000000000000000\n0.000000000000000\n-30.000000000000000\n"
            "500015.000000000000000\n3999985.000000000000000\n");
  EXPECT_EQ(text(v, NumberStyle::Shortest), "30\n0\n0\n-30\n500015\n3999985\n");
  EXPECT_EQ(text({0.1, 0, 0, NAN, INFINITY, -1e-7}, NumberStyle::Shortest), "0.1\n0\n0\nNaN\ninf\n-0.0000001\n");
  // Written text reads back to the same numbers in both styles and syntaxes.
  const Values odd{0.1, 0, 0, -1.0 / 3, 123456.789, -0.000123};
  for (NumberStyle style : {NumberStyle::Fixed15, NumberStyle::Shortest})
    for (Syntax syntax : {Syntax::Lines, Syntax::Tokens}) {
      auto back = parse(text(odd, style), syntax);
      ASSERT_TRUE(back.ok() && *back);
      for (size_t i = 0; i < 6; ++i)
        if (style == NumberStyle::Shortest) EXPECT_EQ((**back)[i], odd[i]);
        else EXPECT_NEAR((**back)[i], odd[i], 1e-15 * std::max(1.0, std::fabs(odd[i])));
    }
}

}  // namespace
}  // namespace kxraster::formats::world_file

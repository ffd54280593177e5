#include "core/drivers/vector/field_names.h"

#include <gtest/gtest.h>

namespace {

namespace v = gorvex::drivers::vector;

TEST(FieldNames, ColumnNames) {
  struct Case {
    std::string in, alnum, column;
  };
  const Case cases[] = {
      {"my field", "my_field", "my_field"},
      {"2020 pop", "2020_pop", "_2020_pop"},
      {"", "", "_"},
      {"Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e", "Stra\xC3\x9F" "e"},
      {"_x-y.z", "_x_y_z", "_x_y_z"},
      {"\xD9\xA3x", "\xD9\xA3x", "_\xD9\xA3x"},  // Arabic-Indic digit three: a digit, not a letter
      {"a\xFF" "b", "a_b", "a_b"},                // a byte that is not UTF-8
      {std::string(40, 'a'), std::string(40, 'a'), std::string(31, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v::alnum_or_underscore(c.in), c.alnum) << c.in;
    EXPECT_EQ(v::column_name(c.in), c.column) << c.in;
  }
  // 31 characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 40; ++i) umlauts += "\xC3\xA4";
  EXPECT_EQ(v::column_name(umlauts), umlauts.substr(0, 62));
}

}  // namespace

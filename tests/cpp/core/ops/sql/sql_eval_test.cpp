// Binding and evaluation of the SQL dialect over features.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/ops/sql/sql.h"

namespace gorvex::ops::sql {
namespace {

using kxvector::Feature;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Schema;

Schema test_schema() {
  Schema s;
  s.add_field(FieldDef("Name", FieldType::Text));
  s.add_field(FieldDef("x", FieldType::Integer));
  s.add_field(FieldDef("flag", FieldType::Boolean));
  s.add_field(FieldDef("data", FieldType::Blob));
  s.add_field(FieldDef("f", FieldType::Float));
  return s;
}

Feature feature(std::vector<FieldValue> values, uint64_t fid = 7) {
  Feature f;
  f.attributes = std::move(values);
  f.fid = fid;
  return f;
}

Expr bound(std::string_view text, const Schema& schema = test_schema()) {
  auto e = Expression::parse(text);
  EXPECT_TRUE(e.ok()) << text;
  auto b = bind(e->expr, schema);
  EXPECT_TRUE(b.ok()) << text << ": " << (b.ok() ? "" : b.error().text());
  return b.ok() ? *b : Expr{};
}

Value value_of(std::string_view text, const Feature& f = feature({})) { return eval(bound(text), f); }

TEST(SqlEval, ArithmeticAndText) {
  struct Case {
    const char* expr;
    Value want;
  };
  const Case cases[] = {
      {"7 / 2", Value::integer(3)},
      {"-7 / 2", Value::integer(-3)},
      {"-7 % 2", Value::integer(-1)},
      {"7 / 0", Value::null()},
      {"7 % 0", Value::null()},
      {"7.0 / 0", Value::null()},
      {"7 / 2.0", Value::real(3.5)},
      {"5 % 0.0", Value::null()},
      {"5.5 % 2", Value::real(1.5)},
      {"'3' + 4", Value::real(7)},
      {"'abc' + 1", Value::null()},
      {"' 2 ' * 2", Value::real(4)},
      {"'inf' * 1", Value::real(INFINITY)},
      {"'0x10' + 0", Value::null()},
      // Past the integer range the result is a float, as in SQLite.
      {"9223372036854775807 + 1", Value::real(9223372036854775808.0)},
      {"-9223372036854775807 - 2", Value::real(-9223372036854775809.0)},
      {"4611686018427387904 * 2", Value::real(9223372036854775808.0)},
      {"4611686018427387904 * -2", Value::integer(INT64_MIN)},
      {"-(-9223372036854775807 - 1)", Value::real(9223372036854775808.0)},
      {"(-9223372036854775807 - 1) / -1", Value::real(9223372036854775808.0)},
      {"(-9223372036854775807 - 1) % -1", Value::integer(0)},
      {"1 || 2.5", Value::text("12.5")},
      {"'a' || NULL", Value::null()},
      {"2.0 || ''", Value::text("2")},
      {"1e21 || ''", Value::text("1000000000000000000000")},
      {"-0.0 || ''", Value::text("-0")},
      {"-'2'", Value::real(-2)},
      {"-'x'", Value::null()},
      {"-NULL", Value::null()},
      {"1 = 1", Value::integer(1)},
      // An integer meets a float by exact value, as in SQLite.
      {"9223372036854775807 < 9223372036854775808.0", Value::integer(1)},
      {"9007199254740993 = 9007199254740992.0", Value::integer(0)},
      {"9007199254740992.0 < 9007199254740993", Value::integer(1)},
      {"-9223372036854775807 - 1 = -9223372036854775808.0", Value::integer(1)},
      {"2 > 1.5", Value::integer(1)},
      {"-2 < -1.5", Value::integer(1)},
      {"3 = 3.0", Value::integer(1)},
      {"NULL = 1", Value::null()},
      {"fid", Value::integer(7)},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.expr), c.want) << c.expr;
}

TEST(SqlEval, ConditionsWithUnknowns) {
  const Feature f2 = feature({FieldValue::text("b"), FieldValue::integer(2)});
  const Feature fnull = feature({FieldValue::text("b"), FieldValue::null()});
  struct Case {
    const char* expr;
    const Feature* f;
    bool value;
    bool unknown;
  };
  const Case cases[] = {
      {"NULL = NULL", &f2, false, true},
      {"NOT (NULL = NULL)", &f2, false, true},
      {"NOT (1 = 1 AND NULL = 1)", &f2, false, true},
      {"1 = 1 OR NULL = 1", &f2, true, false},
      {"NOT (1 = 1 OR NULL = 1)", &f2, false, false},
      {"NOT (1 = 0 OR NOT (x = 1 OR 1 = 1))", &fnull, true, false},
      {"NOT (1 = 0 AND x = 1)", &fnull, true, false},
      {"x IN (1, NULL)", &f2, false, true},
      {"x IN (1, NULL)", &fnull, false, true},
      {"x IN (NULL, 2)", &f2, true, false},
      {"x NOT IN (1, NULL)", &f2, false, true},
      {"x NOT IN (NULL, 2)", &f2, false, false},
      {"x IN (3, 2, 1)", &f2, true, false},
      {"'10' < '9'", &f2, true, false},
      {"10 < '9'", &f2, false, false},
      {"x = '2'", &f2, true, false},       // a number column reads the text as a number
      {"x < ' 10 '", &f2, true, false},
      {"name > 5", &f2, true, false},      // a text column reads the number as text: 'b' > '5'
      {"name IN (5, 'b')", &f2, true, false},
      {"10 < 'x'", &f2, true, false},
      {"'ABC' LIKE 'abc'", &f2, false, false},
      {"'ABC' ILIKE 'abc'", &f2, true, false},
      {"'\xC3\x84' ILIKE '\xC3\xA4'", &f2, true, false},
      {"'a%c' LIKE 'a\\%c' ESCAPE '\\'", &f2, true, false},
      {"'abc' LIKE 'a\\%c' ESCAPE '\\'", &f2, false, false},
      {"'abc' LIKE 'a_c'", &f2, true, false},
      {"'ac' LIKE 'a_c'", &f2, false, false},
      {"5 LIKE '5'", &f2, true, false},
      {"1.0 LIKE '1'", &f2, true, false},
      {"'' LIKE '%'", &f2, true, false},
      {"'abcabd' LIKE '%ab_'", &f2, true, false},
      {"'mississippi' LIKE '%iss%pi'", &f2, true, false},
      {"'ab' LIKE 'ab!' ESCAPE '!'", &f2, true, false},  // a trailing escape is dropped
      {"NULL LIKE '%'", &f2, false, true},
      {"x NOT LIKE '3'", &f2, true, false},
      {"x BETWEEN 1 AND 3", &f2, true, false},
      {"1 BETWEEN 1 AND 3", &f2, true, false},
      {"3 BETWEEN 1 AND 3", &f2, true, false},
      {"2 BETWEEN NULL AND 3", &f2, false, true},
      {"5 BETWEEN NULL AND 3", &f2, false, false},
      {"5 NOT BETWEEN NULL AND 3", &f2, true, false},
      {"0 NOT BETWEEN 1 AND NULL", &f2, true, false},
      {"2 NOT BETWEEN 1 AND NULL", &f2, false, true},
      {"'b' BETWEEN 'a' AND 'c'", &f2, true, false},
      {"x NOT BETWEEN 3 AND 4", &f2, true, false},
      {"name", &f2, true, false},
      {"0.0", &f2, false, false},
      {"-0.0", &f2, false, false},
      {"NULL", &f2, false, true},
      {"'nan' + 0", &f2, true, false},
      {"x IS NULL", &fnull, true, false},
      {"x IS NOT NULL", &f2, true, false},
      {"f IS NULL", &f2, true, false},  // the value list ends before f
      {"1.0 / 0 IS NULL", &f2, true, false},
      {"'nan' + 0 = 'nan' + 0", &f2, false, true},
      {"NULL IS NULL", &f2, true, false},
      {"x IS 2", &f2, true, false},
      {"x IS NOT 2.0", &f2, false, false},
      {"x IS NULL + 1", &fnull, true, false},
      {"x IS 2", &fnull, false, false},
      {"x IS NOT 2", &fnull, true, false},
      {"NULL IS NOT 1", &f2, true, false},
      {"(x = 1) IS NOT TRUE", &fnull, true, false},
      {"(x = 1) IS FALSE", &fnull, false, false},
      {"(x = 1) IS NOT FALSE", &fnull, true, false},
      {"x IS TRUE", &f2, true, false},   // a truth test, not x IS 1
      {"x IS FALSE", &f2, false, false},
      {"(x = 1 AND NULL) IS FALSE", &f2, true, false},
  };
  for (const auto& c : cases) {
    const Truth t = truth(bound(c.expr), *c.f);
    EXPECT_EQ(t.value, c.value) << c.expr;
    EXPECT_EQ(t.unknown, c.unknown) << c.expr;
  }
}

// SQL's three-valued logic, written out as its truth tables.
TEST(SqlEval, KleeneTruthTables) {
  const char* operands[] = {"TRUE", "FALSE", "NULL"};
  // Rows: left operand, columns: right operand, in the order above.
  // T true, F false, U unknown.
  const char* and_table[] = {"TFU", "FFF", "UFU"};
  const char* or_table[] = {"TTT", "TFU", "TUU"};
  const char* not_table = "FTU";
  const char* eq_table[] = {"TFU", "FTU", "UUU"};
  const char* is_table[] = {"TFF", "FTF", "FFT"};
  auto letter = [](Truth t) { return t.unknown ? 'U' : t.value ? 'T' : 'F'; };
  const Feature f = feature({});
  for (int a = 0; a < 3; ++a) {
    const std::string l = operands[a];
    EXPECT_EQ(letter(truth(bound("NOT " + l), f)), not_table[a]) << l;
    for (int b = 0; b < 3; ++b) {
      const std::string r = operands[b];
      EXPECT_EQ(letter(truth(bound(l + " AND " + r), f)), and_table[a][b]) << l << " AND " << r;
      EXPECT_EQ(letter(truth(bound(l + " OR " + r), f)), or_table[a][b]) << l << " OR " << r;
      EXPECT_EQ(letter(truth(bound(l + " = " + r), f)), eq_table[a][b]) << l << " = " << r;
      EXPECT_EQ(letter(truth(bound("(" + l + ") IS (" + r + ")"), f)), is_table[a][b]) << l << " IS " << r;
      // De Morgan holds in three values as well.
      EXPECT_EQ(truth(bound("NOT (" + l + " AND " + r + ")"), f), truth(bound("NOT " + l + " OR NOT " + r), f));
    }
  }
}

TEST(SqlEval, BooleanAndBlobFields) {
  const Feature f = feature({FieldValue::text(""), FieldValue::integer(1), FieldValue::boolean(true),
                             FieldValue::blob({1, 2})});
  EXPECT_TRUE(truth(bound("flag = TRUE"), f).value);
  EXPECT_TRUE(truth(bound("flag = 1"), f).value);
  EXPECT_TRUE(truth(bound("data IS NULL"), f).value);
  EXPECT_FALSE(truth(bound("name"), f).value);  // empty text is false
}

TEST(SqlBind, NamesFieldsAndFid) {
  Schema s = test_schema();
  Expr e = bound("name", s);
  EXPECT_EQ(e.kind, Expr::Kind::Field);
  EXPECT_EQ(e.field, 0u);
  EXPECT_EQ(bound("FID", s).kind, Expr::Kind::Fid);
  s.add_field(FieldDef("fid", FieldType::Integer));
  e = bound("FID", s);
  EXPECT_EQ(e.kind, Expr::Kind::Field);
  EXPECT_EQ(e.field, 5u);
  auto missing = bind(Expression::parse("x = 1 AND Nope > 2 AND other")->expr, s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "SQL: no field named 'Nope'");
  EXPECT_EQ(missing.error().kind(), Error::Kind::InvalidArgument);
  // The value of IN is bound before its candidates.
  missing = bind(Expression::parse("a IN (b)")->expr, s);
  EXPECT_EQ(missing.error().text(), "SQL: no field named 'a'");
}

TEST(SqlCompare, OrderRules) {
  EXPECT_EQ(compare(Value::null(), Value::integer(1)), Order::Unknown);
  EXPECT_EQ(compare(Value::integer(INT64_MAX), Value::integer(INT64_MAX - 1)), Order::Greater);
  EXPECT_EQ(compare(Value::integer(1), Value::real(1.0)), Order::Equal);
  EXPECT_EQ(compare(Value::real(NAN), Value::real(1.0)), Order::Unknown);
  EXPECT_EQ(compare(Value::text("\xC3\xA9"), Value::text("z")), Order::Greater);  // unsigned bytes
  EXPECT_EQ(compare(Value::text("ab"), Value::text("abc")), Order::Less);
  EXPECT_EQ(compare(Value::text(" 5 "), Value::integer(5)), Order::Equal);
  EXPECT_EQ(compare(Value::real(1.5), Value::text("1.5x")), Order::Less);  // "1.5" < "1.5x"
}

TEST(SqlEval, LongChainsEvaluate) {
  std::string chain = "x = 0";
  for (int i = 1; i < 3000; ++i) chain += " OR x = " + std::to_string(i);
  const Feature f = feature({FieldValue::text("a"), FieldValue::integer(2999)});
  EXPECT_TRUE(truth(bound(chain), f).value);
  std::string sum = "x";
  for (int i = 0; i < 3000; ++i) sum += " + 1";
  EXPECT_EQ(eval(bound(sum), f), Value::integer(5999));
}

}  // namespace
}  // namespace gorvex::ops::sql

// Tokens, grammar and syntax errors of the SQL dialect.
#include <gtest/gtest.h>

#include <string>

#include "core/ops/sql/sql.h"
#include "support/small_stack.h"

namespace gorvex::ops::sql {
namespace {

std::string parse_error(std::string_view text, bool statement) {
  if (statement) {
    auto r = Select::parse(text);
    return r.ok() ? "ok" : r.error().text();
  }
  auto r = Expression::parse(text);
  return r.ok() ? "ok" : r.error().text();
}

struct ErrorCase {
  const char* text;
  bool statement;
  const char* message;  // "ok" when the text parses
};

TEST(SqlParse, MessagesOfTheGrammar) {
  const ErrorCase cases[] = {
      {"'abc", false, "SQL: unterminated quote"},
      {"\"abc", false, "SQL: unterminated quote"},
      {"1.2.3", false, "SQL: bad number '1.2.3'"},
      {"x = 1;", false, "SQL: unexpected character ';'"},
      {"x ! 1", false, "SQL: unexpected character '!'"},
      {"x | 1", false, "SQL: unexpected character '|'"},
      {"x & 1", false, "SQL: unexpected character '&'"},
      {"x.", false, "ok"},  // a full stop continues a word
      {". x", false, "SQL: unexpected character '.'"},
      {"", true, "SQL: expected SELECT"},
      {"", false, "SQL: unexpected end of expression"},
      {"UPDATE t", true, "SQL: expected SELECT"},
      {"SELECT a b FROM t", true, "SQL: expected FROM"},
      {"SELECT * , a FROM t", true, "SQL: expected FROM"},
      {"SELECT * FROM where", true, "SQL: expected a name, found 'where'"},
      {"SELECT * FROM \"where\"", true, "ok"},
      {"SELECT * FROM 'roads'", true, "SQL: expected a name, found ''roads''"},
      {"SELECT * FROM", true, "SQL: expected a name"},
      {"SELECT * FROM t ORDER x", true, "SQL: expected BY"},
      {"SELECT * FROM t ORDER BY a, b", true, "SQL: unexpected ','"},
      {"SELECT * FROM t LIMIT -1", true, "SQL: LIMIT needs a non-negative integer"},
      {"SELECT * FROM t LIMIT 1.5", true, "SQL: LIMIT needs a non-negative integer"},
      {"SELECT * FROM t LIMIT", true, "SQL: LIMIT needs a non-negative integer"},
      {"SELECT * FROM t;", true, "SQL: unexpected character ';'"},
      {"SELECT * FROM t LIMIT 1 WHERE x", true, "SQL: unexpected 'WHERE'"},
      {"select * from t where x > 1 order by x desc limit 5", true, "ok"},
      {"SeLeCt a AS b, c FROM t WHERE x ORDER BY c ASC", true, "ok"},
      {"x IS 1", false, "ok"},
      {"x IS NOT y + 1 AND x IS TRUE AND x IS NOT FALSE", false, "ok"},
      {"x IS", false, "SQL: unexpected end of expression"},
      {"x IS NOT", false, "SQL: unexpected end of expression"},
      {"x NOT IS NULL", false, "SQL: unexpected 'NOT'"},
      {"x LIKE 'a' ESCAPE 'ab'", false, "SQL: ESCAPE needs a one-character string"},
      {"x LIKE 'a' ESCAPE \"b\"", false, "SQL: ESCAPE needs a one-character string"},
      {"x LIKE 'a' ESCAPE", false, "SQL: ESCAPE needs a one-character string"},
      {"x IN 1", false, "SQL: expected '(' after IN"},
      {"x IN (1, 2", false, "SQL: expected ')' to close IN"},
      {"x IN ()", false, "SQL: unexpected ')'"},
      {"x BETWEEN 1 OR 2", false, "SQL: expected AND"},
      {"(x = 1", false, "SQL: expected ')'"},
      {"a = b = c", false, "SQL: unexpected '='"},
      {"x NOT y", false, "SQL: unexpected 'NOT'"},
      {"1abc", false, "SQL: unexpected 'abc'"},
      {"2e+", false, "SQL: unexpected 'e'"},
      {"x = AND", false, "SQL: unexpected 'AND'"},
      {"f(x)", false, "SQL: unexpected '('"},
      {"x = 'a' 'b'", false, "SQL: unexpected ''b''"},
      {"x = 1.50", false, "ok"},
      {"x = 1.5 1.0", false, "SQL: unexpected '1'"},
      {"NOT NOT a", false, "ok"},
      {"a NOT LIKE 'x%' AND a NOT IN (1) AND a IS NOT NULL AND a NOT BETWEEN 1 AND 2", false, "ok"},
      {"\xC3\xA9t\xC3\xA9 = 1", false, "ok"},  // Unicode letters start and continue words
      {"x\xE2\x80\x83= 1", false, "ok"},        // U+2003 is white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text, c.statement), c.message) << c.text;
}

TEST(SqlParse, TokensAndNumbers) {
  auto t = tokenize("a.b t1.name 'it''s' \"x\"\"y\" '' 9223372036854775807 9223372036854775808 1e3 1. .5 == <>");
  ASSERT_TRUE(t.ok());
  const auto& v = *t;
  ASSERT_EQ(v.size(), 12u);
  EXPECT_EQ(v[0].kind, Token::Kind::Ident);
  EXPECT_EQ(v[0].text, "a.b");
  EXPECT_EQ(v[1].text, "t1.name");
  EXPECT_EQ(v[2].kind, Token::Kind::Str);
  EXPECT_EQ(v[2].text, "it's");
  EXPECT_EQ(v[3].kind, Token::Kind::QuotedIdent);
  EXPECT_EQ(v[3].text, "x\"y");
  EXPECT_EQ(v[4].kind, Token::Kind::Str);
  EXPECT_EQ(v[4].text, "");
  EXPECT_EQ(v[5].kind, Token::Kind::Int);
  EXPECT_EQ(v[5].i, INT64_MAX);
  EXPECT_EQ(v[6].kind, Token::Kind::Float);
  EXPECT_EQ(v[6].f, 9223372036854775808.0);
  EXPECT_EQ(v[7].kind, Token::Kind::Float);
  EXPECT_EQ(v[7].f, 1000.0);
  EXPECT_EQ(v[8].f, 1.0);
  EXPECT_EQ(v[9].f, 0.5);
  EXPECT_EQ(v[10].text, "=");
  EXPECT_EQ(v[11].text, "<>");
  EXPECT_EQ(v[6].display(), "9223372036854776000");  // shortest round-trip digits
}

Expr parsed(std::string_view text) {
  auto r = Expression::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
  return r.ok() ? r->expr : Expr{};
}

TEST(SqlParse, TreeShapes) {
  // Sign folding: - 5, -(5) and - -5.
  EXPECT_EQ(parsed("- 5").literal, Value::integer(-5));
  EXPECT_EQ(parsed("-(5)").literal, Value::integer(-5));
  EXPECT_EQ(parsed("- -5").literal, Value::integer(5));
  EXPECT_EQ(parsed("-1.5").literal, Value::real(-1.5));
  EXPECT_EQ(parsed("-'a'").kind, Expr::Kind::Neg);
  EXPECT_EQ(parsed("-x").kind, Expr::Kind::Neg);
  EXPECT_EQ(parsed("+x").kind, Expr::Kind::Column);
  EXPECT_EQ(parsed("-9223372036854775808").literal, Value::real(-9223372036854775808.0));  // 2^63 reads as a float
  // Equivalent spellings give equal trees.
  EXPECT_EQ(parsed("x == 1"), parsed("x = 1"));
  EXPECT_EQ(parsed("x <> 1"), parsed("x != 1"));
  // TRUE, FALSE and NULL are literals; quoted they are names.
  EXPECT_EQ(parsed("TRUE").literal, Value::integer(1));
  EXPECT_EQ(parsed("true").literal, Value::integer(1));
  EXPECT_EQ(parsed("FALSE").literal, Value::integer(0));
  EXPECT_EQ(parsed("\"true\"").kind, Expr::Kind::Column);
  // OR binds looser than AND; binary levels associate to the left.
  Expr e = parsed("a OR b AND c");
  EXPECT_EQ(e.op, InfixOp::Or);
  EXPECT_EQ(e.kids[1].op, InfixOp::And);
  e = parsed("a - b - c");
  EXPECT_EQ(e.op, InfixOp::Sub);
  EXPECT_EQ(e.kids[0].op, InfixOp::Sub);
  e = parsed("a || b * c");
  EXPECT_EQ(e.op, InfixOp::Concat);
  EXPECT_EQ(e.kids[1].op, InfixOp::Mul);
  // BETWEEN takes the AND; the rest is a conjunction.
  e = parsed("x BETWEEN 1 AND 3 AND y");
  EXPECT_EQ(e.op, InfixOp::And);
  EXPECT_EQ(e.kids[0].kind, Expr::Kind::Between);
  e = parsed("x NOT ILIKE 'a!%' ESCAPE '!'");
  EXPECT_EQ(e.kind, Expr::Kind::Like);
  EXPECT_TRUE(e.negated && e.case_insensitive);
  EXPECT_EQ(e.escape, U'!');
}

TEST(SqlParse, StatementFields) {
  auto s = Select::parse("SELECT name AS n, \"pop\" FROM \"my layer\" WHERE pop > 10 ORDER BY n DESC LIMIT 0");
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->columns.size(), 2u);
  EXPECT_EQ(s->columns[0].name, "name");
  EXPECT_EQ(s->columns[0].alias, "n");
  EXPECT_EQ(s->columns[1].name, "pop");
  EXPECT_FALSE(s->columns[1].alias);
  EXPECT_EQ(s->from, "my layer");
  ASSERT_TRUE(s->where);
  EXPECT_EQ(s->order_by, "n");
  EXPECT_TRUE(s->descending);
  EXPECT_EQ(s->limit, 0u);
  s = Select::parse("SELECT * FROM t");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->columns.empty());
  EXPECT_FALSE(s->where || s->order_by || s->limit || s->descending);
}

TEST(SqlParse, PathologicalNestingIsRefused) {
  const std::string deep_parens = std::string(100000, '(') + "1" + std::string(100000, ')');
  EXPECT_EQ(parse_error(deep_parens, false), "SQL: expression nested too deeply");
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "NOT ";
  EXPECT_EQ(parse_error(nots + "x", false), "SQL: expression nested too deeply");
  EXPECT_EQ(parse_error(std::string(100000, '-') + "x", false), "SQL: expression nested too deeply");
  EXPECT_EQ(parse_error(std::string(100000, '+') + "x", false), "SQL: expression nested too deeply");
  std::string chain = "x = 0";
  for (int i = 1; i < 100000; ++i) chain += " OR x = " + std::to_string(i);
  EXPECT_EQ(parse_error(chain, false), "SQL: expression nested too deeply");
  // Moderate generated lists and nesting still parse.
  std::string ok_chain = "x = 0";
  for (int i = 1; i < 1000; ++i) ok_chain += " OR x = " + std::to_string(i);
  EXPECT_EQ(parse_error(ok_chain, false), "ok");
  EXPECT_EQ(parse_error(std::string(200, '(') + "1" + std::string(200, ')'), false), "ok");
}

TEST(SqlParse, NestingIsRefusedOnSmallThreadStacks) {
  const auto parens = [](size_t depth) {
    return parse_error(std::string(depth, '(') + "x = 1" + std::string(depth, ')'), false);
  };
  gorvex_test::expect_cap_holds_on_small_stacks(kMaxNesting, parens, "SQL: expression nested too deeply");
  EXPECT_EQ(parens(kMaxNesting), "ok");
  const auto nots = [](size_t depth) {
    std::string s = "SELECT * FROM t WHERE ";
    for (size_t i = 0; i < depth; ++i) s += "NOT ";
    return parse_error(s + "x", true);
  };
  gorvex_test::expect_cap_holds_on_small_stacks(kMaxNesting, nots, "SQL: expression nested too deeply");
}

}  // namespace
}  // namespace gorvex::ops::sql

#include "core/ops/calc/expr.h"

#include <gtest/gtest.h>

#include <string>

#include "base/number_format.h"
#include "support/small_stack.h"

namespace {

using namespace gorvex::ops::calc;

const char* const kBin[] = {"Add", "Sub", "Mul", "Div", "FloorDiv", "Mod", "Pow", "BitAnd", "BitOr", "BitXor"};
const char* const kUn[] = {"Neg", "Pos", "Invert"};
const char* const kCmp[] = {"Lt", "Le", "Gt", "Ge", "Eq", "Ne"};

std::string tree(const Expr& e) {
  auto list = [](const std::vector<Expr>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + tree(v[i]);
    return s;
  };
  switch (e.kind) {
    case Expr::Kind::Int: return to_decimal(e.int_value);
    case Expr::Kind::Float: return "Float " + kxbase::format_shortest_debug(e.float_value);
    case Expr::Kind::Bool: return e.bool_value ? "True" : "False";
    case Expr::Kind::Name: return e.name;
    case Expr::Kind::Unary: return std::string(kUn[e.op]) + "(" + tree(e.args[0]) + ")";
    case Expr::Kind::Binary: return std::string(kBin[e.op]) + "(" + list(e.args) + ")";
    case Expr::Kind::Compare: {
      std::string s = "Compare(" + tree(e.args[0]);
      for (size_t i = 0; i < e.cmp_ops.size(); ++i)
        s += std::string(", ") + kCmp[static_cast<int>(e.cmp_ops[i])] + " " + tree(e.args[i + 1]);
      return s + ")";
    }
    case Expr::Kind::And: return "And(" + list(e.args) + ")";
    case Expr::Kind::Or: return "Or(" + list(e.args) + ")";
    case Expr::Kind::Not: return "Not(" + tree(e.args[0]) + ")";
    case Expr::Kind::Call: {
      std::string s = e.name + "(" + list(e.args);
      for (const auto& [k, v] : e.keywords) s += (s.back() == '(' ? "" : ", ") + k + "=" + tree(v);
      return s + ")";
    }
  }
  return "?";
}

std::string parse_show(const std::string& text) {
  auto r = Expr::parse(text);
  if (!r.ok()) return "error: " + r.error().text();
  return tree(r.value());
}

struct Case {
  const char* text;
  const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class ParseTrees : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTrees, BuildsTheTreeOrReportsTheError) {
  EXPECT_EQ(parse_show(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseTrees,
    ::testing::Values(
        Case{"(B - A) / (B + A)", "Div(Sub(B, A), Add(B, A))"},
        Case{"A > 0 and B < 1 or not C", "Or(And(Compare(A, Gt 0), Compare(B, Lt 1)), Not(C))"},
        Case{"-x ** 2", "Neg(Pow(x, 2))"},
        Case{"2 ** -1", "Pow(2, Neg(1))"},
        Case{"2 ** 3 ** 2", "Pow(2, Pow(3, 2))"},
        Case{"not a == b", "Not(Compare(a, Eq b))"},
        Case{"a < b <= c", "Compare(a, Lt b, Le c)"},
        Case{"a | b ^ c & d + e * f", "BitOr(a, BitXor(b, BitAnd(c, Add(d, Mul(e, f)))))"},
        Case{"a - b - c // d % e", "Sub(Sub(a, b), Mod(FloorDiv(c, d), e))"},
        Case{"~-+a", "Invert(Neg(Pos(a)))"},
        Case{"True & False", "BitAnd(True, False)"},
        Case{"\"A + 1\"", "Add(A, 1)"},
        Case{"  A  ", "A"},
        Case{"np.numpy.sqrt(A)", "sqrt(A)"},
        Case{"np.pi", "pi"},
        Case{"math.where(A, 1, 2)", "where(A, 1, 2)"},
        Case{"np", "np"},
        Case{"A.astype(float32)", "astype(A, float32)"},
        Case{"A.astype(dtype=float32)", "astype(A, dtype=float32)"},
        Case{"A.astype('float32') / B", "Div(astype(A, float32), B)"},
        Case{"astype(A, dtype=\"uint8\")", "astype(A, dtype=uint8)"},
        Case{"A.astype(int8).round(1)", "round(astype(A, int8), 1)"},
        Case{"A.sum() ** 2", "Pow(sum(A), 2)"},
        Case{"f()", "f()"},
        Case{"f(1, 2,)", "f(1, 2)"},
        Case{"round(A, decimals=2)", "round(A, decimals=2)"},
        Case{"f(a==1)", "f(Compare(a, Eq 1))"}));

INSTANTIATE_TEST_SUITE_P(
    Errors, ParseTrees,
    ::testing::Values(
        Case{"", "error: invalid expression '': unexpected end"},
        Case{"A if B else C", "error: invalid expression 'A if B else C': unexpected Ident(\"if\")"},
        Case{"if A", "error: invalid expression 'if A': unexpected keyword 'if'"},
        Case{"A or lambda", "error: invalid expression 'A or lambda': unexpected keyword 'lambda'"},
        Case{"A ! B", "error: invalid expression 'A ! B': unexpected character '!'"},
        Case{"A $", "error: invalid expression 'A $': unexpected character '$'"},
        Case{"A \xd7 B", "error: invalid expression 'A \xd7 B': unexpected character '\xc3\x97'"},
        Case{"f(a=1, 2)", "error: invalid expression 'f(a=1, 2)': positional argument after keyword argument"},
        Case{"f(1 2)", "error: invalid expression 'f(1 2)': expected ',' or ')'"},
        Case{"(A + B", "error: invalid expression '(A + B': expected ')'"},
        Case{"A.astype", "error: invalid expression 'A.astype': expected '(' after a method name"},
        Case{"A.1", "error: invalid expression 'A.1': unexpected Float(0.1)"},
        Case{"A.(B)", "error: invalid expression 'A.(B)': expected a method name after '.'"},
        Case{"np.(A)", "error: invalid expression 'np.(A)': expected a name after '.'"},
        Case{"2e", "error: invalid expression '2e': unexpected Ident(\"e\")"},
        Case{"0b102", "error: invalid expression '0b102': bad number '0b102'"},
        Case{"0x", "error: invalid expression '0x': bad number '0x'"},
        Case{"A +", "error: invalid expression 'A +': unexpected end"},
        Case{"* A", "error: invalid expression '* A': unexpected Op(\"*\")"},
        Case{"A )", "error: invalid expression 'A )': unexpected RParen"},
        Case{", A", "error: invalid expression ', A': unexpected Comma"},
        Case{"A = 1", "error: invalid expression 'A = 1': unexpected Op(\"=\")"},
        Case{"A + 'B'", "error: invalid expression 'A + 'B'': a quoted text can only be a data type name, as in "
                        "astype('float32'), not 'B'"},
        Case{"A.astype('float32)", "error: invalid expression 'A.astype('float32)': unterminated quoted text"}));

struct TokCase {
  const char* text;
  const char* tokens;
};

class Tokens : public ::testing::TestWithParam<TokCase> {};

TEST_P(Tokens, ReadNumbersNamesAndOperators) {
  auto r = tokenize(GetParam().text);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::string s;
  for (const auto& t : r.value()) s += (s.empty() ? "" : " ") + t.debug();
  EXPECT_EQ(s, GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Tokens,
    ::testing::Values(
        TokCase{"1_000", "Int(1000) End"},
        TokCase{"0x_ff 0o17 0B101 0XFF", "Int(255) Int(15) Int(5) Int(255) End"},
        TokCase{"1e400", "Float(inf) End"},
        TokCase{"1234567890123456789012345678901234567890", "Float(1.2345678901234568e39) End"},
        TokCase{"170141183460469231731687303715884105727", "Int(170141183460469231731687303715884105727) End"},
        TokCase{"2. .5 1.5e-3 1E+2", "Float(2.0) Float(0.5) Float(0.0015) Float(100.0) End"},
        TokCase{"2e", "Int(2) Ident(\"e\") End"},
        TokCase{"a**b//c<=d>=e==f!=g", "Ident(\"a\") Op(\"**\") Ident(\"b\") Op(\"//\") Ident(\"c\") Op(\"<=\") "
                                       "Ident(\"d\") Op(\">=\") Ident(\"e\") Op(\"==\") Ident(\"f\") Op(\"!=\") "
                                       "Ident(\"g\") End"},
        TokCase{"%&*+-/<>^|~=(),.", "Op(\"%\") Op(\"&\") Op(\"*\") Op(\"+\") Op(\"-\") Op(\"/\") Op(\"<\") "
                                    "Op(\">\") Op(\"^\") Op(\"|\") Op(\"~\") Op(\"=\") LParen RParen Comma Dot End"},
        TokCase{"_x1 caf\xc3\xa9 \xc3\xa9t\xc3\xa9", "Ident(\"_x1\") Ident(\"caf\xc3\xa9\") Ident(\"\xc3\xa9t\xc3\xa9\") End"},
        TokCase{"\t\n\v\f\r \x85\xa0" "A", "Ident(\"A\") End"}));

TEST(CollectNames, ListsOperandNamesOnceInOrderWithoutFunctionOrKeywordNames) {
  auto e = Expr::parse("where(A > nan, A, B.astype(float32)) + round(C, decimals=D)");
  ASSERT_TRUE(e.ok());
  std::vector<std::string> names{"C"};
  collect_names(e.value(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "A", "nan", "B", "float32", "D"}));
}

TEST(ParserLimits, DeepNestingFailsCleanlyInsteadOfExhaustingTheStack) {
  for (const std::string& text :
       {std::string(100000, '(') + "1" + std::string(100000, ')'), std::string(100000, '-') + "1",
        std::string(100000, '~') + "1", [] {
          std::string s = "1";
          for (int i = 0; i < 100000; ++i) s += "**1";
          return s;
        }(),
        [] {
          std::string s = "A";
          for (int i = 0; i < 100000; ++i) s += "+A";
          return s;
        }(),
        [] {
          std::string s;
          for (int i = 0; i < 100000; ++i) s += "not ";
          return s + "A";
        }(),
        [] {
          std::string s = "A";
          for (int i = 0; i < 100000; ++i) s += ".f()";
          return s;
        }(),
        [] {
          std::string s;
          for (int i = 0; i < 100000; ++i) s += "f(";
          return s + std::string(100000, ')');
        }()}) {
    auto r = Expr::parse(text);
    ASSERT_FALSE(r.ok()) << text.substr(0, 20);
    const std::string msg = r.error().text();
    EXPECT_EQ(msg.substr(msg.size() - 17), "too deeply nested") << msg.substr(0, 40);
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidArgument);
  }
}

TEST(ParserLimits, ModerateNestingAndLongNamesAreAccepted) {
  EXPECT_TRUE(Expr::parse(std::string(100000, 'f')).ok());
  EXPECT_TRUE(Expr::parse(std::string(200, '(') + "1" + std::string(200, ')')).ok());
  std::string sum = "A";
  for (int i = 0; i < 500; ++i) sum += "+A";
  EXPECT_TRUE(Expr::parse(sum).ok());
  EXPECT_FALSE(Expr::parse(std::string(300, '(') + "1" + std::string(300, ')')).ok());
}

// Python threads may have stacks of 256 KiB: the cap holds there too.
TEST(ParserLimits, NestingIsRefusedOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    auto r = Expr::parse(std::string(depth, '(') + "A" + std::string(depth, ')'));
    if (r.ok()) return "ok";
    const std::string msg = r.error().text();
    return msg.substr(msg.size() - 17);
  };
  gorvex_test::expect_cap_holds_on_small_stacks(kMaxNesting - 1, outcome, "too deeply nested");
  EXPECT_EQ(outcome(kMaxNesting - 1), "ok");
}

}  // namespace

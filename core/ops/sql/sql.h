// The SQL dialect over layers: tokens, expression trees, statements, binding
// to a schema and per-feature evaluation.
//
// The dialect is deliberately small: "SELECT fields FROM layer [WHERE ...]
// [ORDER BY key [ASC|DESC]] [LIMIT n]" and standalone where-expressions with
// AND/OR/NOT, the six comparisons, + - * / % ||, [NOT] LIKE/ILIKE [ESCAPE],
// [NOT] IN (...), [NOT] BETWEEN, IS [NOT] NULL, IS [NOT] TRUE/FALSE and the
// NULL-safe comparison IS [NOT] value. There are no function calls.
// Every failure is InvalidArgument "SQL: ..."; evaluation itself never fails
// (what cannot be computed is NULL). Conditions follow SQL's three-valued
// logic as SQLite evaluates it; a filter keeps a feature only when its
// condition is true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/error.h"
#include "vector_lib/feature.h"
#include "vector_lib/schema.h"

namespace gorvex::ops::sql {

// A constant or an evaluation result. Booleans are the integers 0 and 1.
struct Value {
  enum class Kind : uint8_t { Null, Int, Float, Text };
  std::variant<std::monostate, int64_t, double, std::string> v;

  Value() = default;
  static Value null() { return Value(); }
  static Value integer(int64_t i) { Value x; x.v = i; return x; }
  static Value real(double d) { Value x; x.v = d; return x; }
  static Value text(std::string s) { Value x; x.v = std::move(s); return x; }

  Kind kind() const { return static_cast<Kind>(v.index()); }
  bool is_null() const { return v.index() == 0; }
  const int64_t* if_int() const { return std::get_if<1>(&v); }
  const double* if_float() const { return std::get_if<2>(&v); }
  const std::string* if_text() const { return std::get_if<3>(&v); }

  // Null -> "", integers in decimal, floats as the shortest round-trip digits
  // without exponent ("1", "0.1", "-0", "NaN", "inf"), text unchanged.
  std::string to_text() const;

  friend bool operator==(const Value&, const Value&) = default;
};

struct Token {
  enum class Kind : uint8_t { Ident, QuotedIdent, Str, Int, Float, Sym, LParen, RParen, Comma };
  Kind kind = Kind::Ident;
  std::string text;  // Ident, QuotedIdent, Str: the text; Sym: the operator ("==" stored as "=")
  int64_t i = 0;     // Int
  double f = 0;      // Float

  // The token as error messages show it: words as written, quoted names in
  // double quotes, strings in single quotes, numbers as digits.
  std::string display() const;

  friend bool operator==(const Token&, const Token&) = default;
};

Result<std::vector<Token>> tokenize(std::string_view text);

enum class InfixOp : uint8_t { And, Or, Eq, NotEq, Lt, LtEq, Gt, GtEq, Add, Sub, Mul, Div, Mod, Concat };

// The expression tree. Children are owned by value (a copy is a deep copy).
//   Not, Neg, IsNull: kids[0]
//   IsTruth: kids[0] IS [NOT] TRUE (literal 1) or FALSE (literal 0)
//   Is: kids[0] IS [NOT] kids[1], where two NULLs are equal
//   Infix: kids[0] op kids[1]
//   Like: kids[0] (value), kids[1] (pattern)
//   In: kids[0] (value), kids[1..] (candidates, at least one)
//   Between: kids[0] (value), kids[1] (low), kids[2] (high)
struct Expr {
  enum class Kind : uint8_t { Column, Field, Fid, Literal, Not, Neg, Infix, Like, In, Between, IsNull, IsTruth, Is };
  Kind kind = Kind::Literal;
  std::string name;           // Column: the name as written
  size_t field = 0;           // Field: position in the bound schema
  Value literal;              // Literal; IsTruth: the truth tested for (1 or 0)
  InfixOp op = InfixOp::And;  // Infix
  std::optional<char32_t> escape;  // Like
  bool negated = false;            // Like, In, Between, IsNull, IsTruth, Is
  bool case_insensitive = false;   // Like (ILIKE)
  std::vector<Expr> kids;
  uint32_t depth = 1;  // height of this subtree; bounded by the parser

  friend bool operator==(const Expr&, const Expr&) = default;
};

// Deepest tree the parser builds: bounds the recursion of binding, evaluation
// and destruction. Parenthesis, NOT and sign nesting has the tighter bound.
inline constexpr uint32_t kMaxTreeDepth = 4096;
inline constexpr uint32_t kMaxNesting = 256;

struct SelectColumn {
  std::string name;
  std::optional<std::string> alias;
  friend bool operator==(const SelectColumn&, const SelectColumn&) = default;
};

struct Select {
  std::vector<SelectColumn> columns;  // empty for SELECT *
  std::string from;
  std::optional<Expr> where;
  std::optional<std::string> order_by;
  bool descending = false;
  std::optional<uint64_t> limit;

  static Result<Select> parse(std::string_view text);
};

struct Expression {
  Expr expr;
  static Result<Expression> parse(std::string_view text);
};

// InvalidArgument "SQL: " + message.
Error syntax(std::string_view message);

// Exact name first, then the first field equal ignoring ASCII case.
std::optional<size_t> field_index(const kxvector::Schema& schema, std::string_view name);

// Replaces every Column by Field (through field_index) or Fid (the name fid in
// any case, when no field takes it). "SQL: no field named '{}'" for the first
// unresolved name, depth first, left to right.
Result<Expr> bind(const Expr& expr, const kxvector::Schema& schema);

// A condition's truth in SQL's three values: true {true, false}, false
// {false, false}, unknown {false, true}. Value and unknown are never both set.
struct Truth {
  bool value = false;
  bool unknown = false;
  friend bool operator==(const Truth&, const Truth&) = default;
};

// Evaluation of a bound expression against one feature; never fails.
Value eval(const Expr& bound, const kxvector::Feature& feature);
Truth truth(const Expr& bound, const kxvector::Feature& feature);

enum class Order : uint8_t { Less, Equal, Greater, Unknown };
Order compare(const Value& a, const Value& b);

// A text read as a number: stripped of Unicode white space, then an optional
// sign and decimal digits (optional fraction and exponent) or inf, infinity,
// nan in any case. None for anything else (hex, separators, empty).
std::optional<double> text_number(std::string_view text);

// LIKE matching of whole texts: % any run, _ one character, an escape
// character makes the next pattern character literal. Case-sensitive.
bool like_match(std::string_view text, std::string_view pattern, std::optional<char32_t> escape);

}  // namespace gorvex::ops::sql

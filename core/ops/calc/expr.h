// The calculator's expression language: a subset of Python's expression
// syntax as NumPy users write it, parsed into an expression tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/ops/calc/int128.h"

namespace gorvex::ops::calc {

enum class UnaryOp : uint8_t { Neg, Pos, Invert };
enum class BinOp : uint8_t { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, BitAnd, BitOr, BitXor };
enum class CmpOp : uint8_t { Lt, Le, Gt, Ge, Eq, Ne };

// One token of an expression text.
struct Tok {
  enum class Kind : uint8_t { Int, Float, Ident, Op, LParen, RParen, Comma, Dot, End };
  Kind kind = Kind::End;
  i128 int_value = 0;
  double float_value = 0;
  std::string text;  // Ident and Op

  // Int(5), Float(2.5), Ident("x"), Op("+"), LParen, ..., End.
  std::string debug() const;
};

// The token list of a text, ending in End; errors carry the bare message
// (without the "invalid expression" frame).
Result<std::vector<Tok>> tokenize(std::string_view text);

struct Expr {
  enum class Kind : uint8_t { Int, Float, Bool, Name, Unary, Binary, Compare, And, Or, Not, Call };
  Kind kind = Kind::Int;
  i128 int_value = 0;
  double float_value = 0;
  bool bool_value = false;
  std::string name;               // Name, Call
  uint8_t op = 0;                 // UnaryOp or BinOp code
  std::vector<Expr> args;         // operands; Call: positional arguments
  std::vector<CmpOp> cmp_ops;     // Compare: one per operand after the first
  std::vector<std::pair<std::string, Expr>> keywords;  // Call

  UnaryOp unary_op() const { return static_cast<UnaryOp>(op); }
  BinOp bin_op() const { return static_cast<BinOp>(op); }

  // Trims the text (blanks, then surrounding double quotes) and parses it.
  // Failures: InvalidArgument "invalid expression '{}': {}".
  static Result<Expr> parse(std::string_view text);

  // Deepest nesting of the tree (a leaf has depth 1), set by the parser.
  uint32_t height_ = 1;
  size_t depth() const { return height_; }
};

// Appends, in order of first appearance, the names the expression uses that
// are not in `names` yet (operands and argument values; not function or
// keyword names).
void collect_names(const Expr& e, std::vector<std::string>& names);

// Limits that keep evaluation within a thread's stack: parser recursion and
// the depth of the built tree.
inline constexpr int kMaxNesting = 256;
inline constexpr size_t kMaxTreeDepth = 1024;

}  // namespace gorvex::ops::calc

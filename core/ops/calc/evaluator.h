// The evaluator of calculator expressions over one chunk of pixels, and the
// operators it applies: exact Python arithmetic between weak scalars, NumPy
// typing and element-wise kernels for everything that involves an array.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/ops/calc/expr.h"
#include "core/ops/calc/value.h"

namespace gorvex::ops::calc {

// Maps an input name (exact text) to its value; none when no input has it.
using NameResolver = std::function<std::optional<Val>(const std::string&)>;

class Evaluator {
 public:
  explicit Evaluator(NameResolver resolve) : resolve_(std::move(resolve)) {}

  Result<Val> eval(const Expr& e) const;
  // A function call node (the function library).
  Result<Val> call(const std::string& name, const std::vector<Expr>& args,
                   const std::vector<std::pair<std::string, Expr>>& keywords) const;

 private:
  NameResolver resolve_;
};

// The value of a named constant ("pi", "nan", "NINF", ...), if the name is one.
std::optional<double> named_constant(const std::string& name);

Result<Val> unary_op(UnaryOp op, Val v);
Result<Val> binary(BinOp op, Val a, Val b);
// Python's arithmetic on two weak scalars.
Result<Val> python_binary(BinOp op, const Val& a, const Val& b);
Result<Arr> compare(CmpOp op, const Val& a, const Val& b);

enum class Logic : uint8_t { Not, And, Or, Xor };
// Combines the boolean views of the values element by element.
Result<Arr> logical(const std::vector<Val>& values, Logic how);

}  // namespace gorvex::ops::calc

// Pieces of the function library that other units and tests reach directly.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/ops/calc/expr.h"
#include "core/ops/calc/value.h"

namespace gorvex::ops::calc {

// The unary float functions in single (float16/float32 data) and double
// precision; none for a name that is not one of them.
struct Fl {
  static std::optional<float> unary(const std::string& canonical_name, float x);
  static std::optional<double> unary(const std::string& canonical_name, double x);
};

// The dtype in which a two-argument function of fixed type computes.
Result<DType> function_type(const Val& a, const Val& b);

// The dtype a bare-name argument names (astype and its keyword form).
Result<DType> type_name(const Expr& arg);

}  // namespace gorvex::ops::calc

// Element-wise kernels of the calculator: the broadcasting pair rule, an
// integer kernel on 128-bit lanes wrapped to the dtype, a float kernel that
// computes in the precision of its dtype (float16 and float32 in single
// precision), and the dispatcher that picks one by dtype.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/ops/calc/value.h"

namespace gorvex::ops::calc {

enum class ArithOp : uint8_t { Add, Sub, Mul, FloorDiv, Mod, Pow, Fmod, And, Or, Xor, Minimum, Maximum };
enum class FloatOp : uint8_t {
  Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Fmod, Atan2, Hypot, Minimum, Maximum, Fmin, Fmax, Copysign
};

Error broadcast_error(size_t m, size_t n);

// The common length of two operand lengths (equal, or one of them 1).
Result<size_t> pair_length(size_t m, size_t n);

// Applies f(a[i], b[i]) pairwise with the broadcasting rule into a new list,
// or into `reuse` when it has the result's length (an operand's own storage,
// which element i is read from before it is written).
template <class R, class A, class B, class F>
Result<Store<R>> map2(const View<A>& a, const View<B>& b, F f, Store<R>* reuse = nullptr) {
  KX_ASSIGN_OR_RETURN(size_t n, pair_length(a.size(), b.size()));
  Store<R> out;
  if (reuse != nullptr && reuse->size() == n) out = std::move(*reuse);
  else out.resize(n);
  const A* pa = a.data();
  const B* pb = b.data();
  if (a.size() == n && b.size() == n) {
    for (size_t i = 0; i < n; ++i) out[i] = f(pa[i], pb[i]);
  } else if (a.size() == n) {
    const B y = n ? pb[0] : B{};
    for (size_t i = 0; i < n; ++i) out[i] = f(pa[i], y);
  } else {
    const A x = n ? pa[0] : A{};
    for (size_t i = 0; i < n; ++i) out[i] = f(x, pb[i]);
  }
  return out;
}

// Dispatch under dtype t (operands already converted to t by the caller or
// cast here).
Result<Arr> arith(ArithOp op, Arr a, Arr b, DType t);
Result<Arr> int_binary(ArithOp op, Arr a, Arr b, DType t);
Result<Arr> float_binary(FloatOp op, Arr a, Arr b, DType t);

// One element at the precision of float dtype t.
double fbin(DType t, FloatOp op, double x, double y);

// Python's float // and % for a non-zero divisor.
double py_floor_div(double x, double y);
double py_mod(double x, double y);

}  // namespace gorvex::ops::calc

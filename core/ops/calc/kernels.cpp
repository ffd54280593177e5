#include "core/ops/calc/kernels.h"

#include <cmath>

namespace gorvex::ops::calc {

namespace {

// The floor-division and modulo rules in the working precision P.
template <class P>
P floor_div_rule(P x, P y) {
  if (y == 0) return x / y;
  const P m = std::fmod(x, y);
  P d = (x - m) / y;
  if (!(m == 0) && ((m < 0) != (y < 0))) d = d - 1;
  if (!(d == 0)) {
    P f = std::floor(d);
    if (d - f > P(0.5)) f = f + 1;
    return f;
  }
  return std::copysign(P(0), x / y);
}

template <class P>
P mod_rule(P x, P y) {
  if (y == 0) return std::fmod(x, y);
  const P m = std::fmod(x, y);
  if (m == 0) return std::copysign(P(0), y);
  if ((m < 0) != (y < 0)) return m + y;
  return m;
}

template <class P>
P minimum_rule(P x, P y) { return std::isnan(x) ? x : ((y < x || std::isnan(y)) ? y : x); }
template <class P>
P maximum_rule(P x, P y) { return std::isnan(x) ? x : (x >= y ? x : y); }
template <class P>
P fmin_rule(P x, P y) { return std::isnan(y) ? x : ((y < x || std::isnan(x)) ? y : x); }
template <class P>
P fmax_rule(P x, P y) { return std::isnan(y) ? x : (x >= y ? x : y); }

template <class P>
P apply(FloatOp op, P x, P y) {
  switch (op) {
    case FloatOp::Add: return x + y;
    case FloatOp::Sub: return x - y;
    case FloatOp::Mul: return x * y;
    case FloatOp::Div: return x / y;
    case FloatOp::FloorDiv: return floor_div_rule(x, y);
    case FloatOp::Mod: return mod_rule(x, y);
    case FloatOp::Pow: return std::pow(x, y);
    case FloatOp::Fmod: return std::fmod(x, y);
    case FloatOp::Atan2: return std::atan2(x, y);
    case FloatOp::Hypot: return std::hypot(x, y);
    case FloatOp::Minimum: return minimum_rule(x, y);
    case FloatOp::Maximum: return maximum_rule(x, y);
    case FloatOp::Fmin: return fmin_rule(x, y);
    case FloatOp::Fmax: return fmax_rule(x, y);
    case FloatOp::Copysign: return std::copysign(x, y);
  }
  return x;
}

// The whole pass for one op in precision P; the op is a template argument so
// the four arithmetic operators compile to plain vector loops.
template <class P, FloatOp OP>
Result<Floats> float_loop(const View<double>& a, const View<double>& b, Floats* reuse) {
  return map2<double>(
      a, b, [](double x, double y) { return static_cast<double>(apply<P>(OP, static_cast<P>(x), static_cast<P>(y))); },
      reuse);
}

template <class P>
Result<Floats> float_pass(FloatOp op, const View<double>& a, const View<double>& b, Floats* reuse) {
  switch (op) {
    case FloatOp::Add: return float_loop<P, FloatOp::Add>(a, b, reuse);
    case FloatOp::Sub: return float_loop<P, FloatOp::Sub>(a, b, reuse);
    case FloatOp::Mul: return float_loop<P, FloatOp::Mul>(a, b, reuse);
    case FloatOp::Div: return float_loop<P, FloatOp::Div>(a, b, reuse);
    default:
      return map2<double>(
          a, b,
          [op](double x, double y) { return static_cast<double>(apply<P>(op, static_cast<P>(x), static_cast<P>(y))); },
          reuse);
  }
}

}  // namespace

double py_floor_div(double x, double y) { return floor_div_rule<double>(x, y); }
double py_mod(double x, double y) { return mod_rule<double>(x, y); }

Error broadcast_error(size_t m, size_t n) {
  return Error::invalid_argument("operands could not be broadcast together (" + std::to_string(m) + " and " +
                                 std::to_string(n) + " elements)");
}

Result<size_t> pair_length(size_t m, size_t n) {
  if (m == n || n == 1) return m;
  if (m == 1) return n;
  return kxbase::Err(broadcast_error(m, n));
}

double fbin(DType t, FloatOp op, double x, double y) {
  if (t == DType::F64) return apply<double>(op, x, y);
  const double r = static_cast<double>(apply<float>(op, static_cast<float>(x), static_cast<float>(y)));
  return t == DType::F16 ? round_half(r) : r;
}

Result<Arr> float_binary(FloatOp op, Arr a, Arr b, DType t) {
  a = std::move(a).cast(t);
  b = std::move(b).cast(t);
  const View<double> fa = a.floats(), fb = b.floats();
  // Powers with one common exponent skip the general power function.
  if (op == FloatOp::Pow && fb.size() == 1) {
    const double e = fb[0];
    if (e == 2 || e == -1 || e == 0.5 || e == 1) {
      Floats out(fa.size());
      for (size_t i = 0; i < fa.size(); ++i) {
        const double x = fa[i];
        if (e == 2) out[i] = fbin(t, FloatOp::Mul, x, x);
        else if (e == -1) out[i] = fbin(t, FloatOp::Div, 1.0, x);
        else if (e == 0.5) out[i] = round_float(t, std::sqrt(x));
        else out[i] = x;
      }
      return Arr::floats(t, std::move(out));
    }
  }
  // The left operand is this call's own copy: its storage takes the result.
  Floats* reuse = &std::get<Floats>(a.data);
  Result<Floats> r = t == DType::F64 ? float_pass<double>(op, fa, fb, reuse) : float_pass<float>(op, fa, fb, reuse);
  if (!r.ok()) return kxbase::Err(std::move(r).error());
  Floats out = std::move(r).value();
  if (t == DType::F16)
    for (auto& x : out) x = round_half(x);
  return Arr::floats(t, std::move(out));
}

Result<Arr> int_binary(ArithOp op, Arr a, Arr b, DType t) {
  a = std::move(a).cast(t);
  b = std::move(b).cast(t);
  const View<i128> ia = a.ints(), ib = b.ints();
  if (op == ArithOp::Pow) {
    for (size_t i = 0; i < ib.size(); ++i)
      if (ib[i] < 0) return kxbase::Err(Error::invalid_argument("integers to negative integer powers are not allowed"));
  }
  Result<Ints> r = [&]() -> Result<Ints> {
    switch (op) {
      case ArithOp::Add: return map2<i128>(ia, ib, [](i128 x, i128 y) { return wrap_add(x, y); });
      case ArithOp::Sub: return map2<i128>(ia, ib, [](i128 x, i128 y) { return wrap_sub(x, y); });
      case ArithOp::Mul: return map2<i128>(ia, ib, [](i128 x, i128 y) { return wrap_mul(x, y); });
      case ArithOp::FloorDiv:
        return map2<i128>(ia, ib, [](i128 x, i128 y) -> i128 { return y == 0 ? 0 : floor_div(x, y); });
      case ArithOp::Mod:
        return map2<i128>(ia, ib, [](i128 x, i128 y) -> i128 { return y == 0 ? 0 : floor_mod(x, y); });
      case ArithOp::Pow:
        return map2<i128>(ia, ib, [](i128 x, i128 y) -> i128 { return y <= 0 ? 1 : wrap_pow(x, static_cast<u128>(y)); });
      case ArithOp::Fmod:
        return map2<i128>(ia, ib, [](i128 x, i128 y) -> i128 { return y == 0 ? 0 : x % y; });
      case ArithOp::And: return map2<i128>(ia, ib, [](i128 x, i128 y) { return x & y; });
      case ArithOp::Or: return map2<i128>(ia, ib, [](i128 x, i128 y) { return x | y; });
      case ArithOp::Xor: return map2<i128>(ia, ib, [](i128 x, i128 y) { return x ^ y; });
      case ArithOp::Minimum: return map2<i128>(ia, ib, [](i128 x, i128 y) { return y < x ? y : x; });
      case ArithOp::Maximum: return map2<i128>(ia, ib, [](i128 x, i128 y) { return y > x ? y : x; });
    }
    return Ints{};
  }();
  if (!r.ok()) return kxbase::Err(std::move(r).error());
  Ints out = std::move(r).value();
  for (auto& x : out) x = wrap_to(t, x);
  return Arr::ints(t, std::move(out));
}

Result<Arr> arith(ArithOp op, Arr a, Arr b, DType t) {
  if (t.is_float()) {
    FloatOp f;
    switch (op) {
      case ArithOp::And: case ArithOp::Or: case ArithOp::Xor:
        return kxbase::Err(Error::invalid_argument(std::string("bitwise operators are not supported for ") + t.name()));
      case ArithOp::Add: f = FloatOp::Add; break;
      case ArithOp::Sub: f = FloatOp::Sub; break;
      case ArithOp::Mul: f = FloatOp::Mul; break;
      case ArithOp::FloorDiv: f = FloatOp::FloorDiv; break;
      case ArithOp::Mod: f = FloatOp::Mod; break;
      case ArithOp::Pow: f = FloatOp::Pow; break;
      case ArithOp::Fmod: f = FloatOp::Fmod; break;
      case ArithOp::Minimum: f = FloatOp::Minimum; break;
      default: f = FloatOp::Maximum; break;
    }
    return float_binary(f, std::move(a), std::move(b), t);
  }
  if (t == DType::Bool) {
    switch (op) {
      case ArithOp::FloorDiv: case ArithOp::Mod: case ArithOp::Pow: case ArithOp::Fmod:
        return int_binary(op, std::move(a), std::move(b), DType::I8);
      case ArithOp::Sub:
        return kxbase::Err(
            Error::invalid_argument("the - operator is not supported for booleans; use ^ or logical_xor"));
      default: break;
    }
    const View<uint8_t> ta = a.truth(), tb = b.truth();
    Result<Bools> r = [&]() -> Result<Bools> {
      switch (op) {
        case ArithOp::Add: case ArithOp::Or: case ArithOp::Maximum:
          return map2<uint8_t>(ta, tb, [](uint8_t x, uint8_t y) -> uint8_t { return x | y; });
        case ArithOp::Mul: case ArithOp::And: case ArithOp::Minimum:
          return map2<uint8_t>(ta, tb, [](uint8_t x, uint8_t y) -> uint8_t { return x & y; });
        default:
          return map2<uint8_t>(ta, tb, [](uint8_t x, uint8_t y) -> uint8_t { return x ^ y; });
      }
    }();
    if (!r.ok()) return kxbase::Err(std::move(r).error());
    return Arr::bools(std::move(r).value());
  }
  return int_binary(op, std::move(a), std::move(b), t);
}

}  // namespace gorvex::ops::calc

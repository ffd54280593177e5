// Evaluation of expression nodes and the operators.
#include <cmath>
#include <limits>

#include "base/stack_room.h"
#include "core/ops/calc/evaluator.h"
#include "core/ops/calc/kernels.h"

namespace gorvex::ops::calc {

namespace {

Error overflow() { return Error::invalid_argument("integer overflow"); }
Error div_zero() { return Error::invalid_argument("division by zero"); }

ArithOp arith_of(BinOp op) {
  switch (op) {
    case BinOp::Add: return ArithOp::Add;
    case BinOp::Sub: return ArithOp::Sub;
    case BinOp::Mul: return ArithOp::Mul;
    case BinOp::FloorDiv: return ArithOp::FloorDiv;
    case BinOp::Mod: return ArithOp::Mod;
    case BinOp::Pow: return ArithOp::Pow;
    case BinOp::BitAnd: return ArithOp::And;
    case BinOp::BitOr: return ArithOp::Or;
    default: return ArithOp::Xor;
  }
}

}  // namespace

std::optional<double> named_constant(const std::string& n) {
  if (n == "e") return 2.718281828459045;
  if (n == "pi") return 3.141592653589793;
  if (n == "euler_gamma") return 0.5772156649015329;
  if (n == "nan" || n == "NaN" || n == "NAN") return std::numeric_limits<double>::quiet_NaN();
  if (n == "inf" || n == "Inf" || n == "infty" || n == "Infinity" || n == "PINF")
    return std::numeric_limits<double>::infinity();
  if (n == "NINF") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

Result<Val> Evaluator::eval(const Expr& e) const {
  // The tree's height is capped, but a worker or caller with a small stack
  // may still not hold it: refuse rather than overflow.
  if (!kxbase::stack_has_room())
    return kxbase::Err(Error::invalid_argument("expression too deeply nested for this thread's stack"));
  switch (e.kind) {
    case Expr::Kind::Int: return Val::integer(e.int_value);
    case Expr::Kind::Float: return Val::real(e.float_value);
    case Expr::Kind::Bool: return Val::arr(Arr::bools(Bools{static_cast<uint8_t>(e.bool_value)}));
    case Expr::Kind::Name: {
      if (auto v = resolve_(e.name)) return std::move(*v);
      if (auto c = named_constant(e.name)) return Val::real(*c);
      return kxbase::Err(Error::invalid_argument("name '" + e.name + "' is not defined"));
    }
    case Expr::Kind::Unary: {
      KX_ASSIGN_OR_RETURN(Val v, eval(e.args[0]));
      return unary_op(e.unary_op(), std::move(v));
    }
    case Expr::Kind::Binary: {
      KX_ASSIGN_OR_RETURN(Val a, eval(e.args[0]));
      KX_ASSIGN_OR_RETURN(Val b, eval(e.args[1]));
      return binary(e.bin_op(), std::move(a), std::move(b));
    }
    case Expr::Kind::Compare: {
      KX_ASSIGN_OR_RETURN(Val prev, eval(e.args[0]));
      std::optional<Arr> running;
      for (size_t i = 0; i < e.cmp_ops.size(); ++i) {
        KX_ASSIGN_OR_RETURN(Val next, eval(e.args[i + 1]));
        KX_ASSIGN_OR_RETURN(Arr c, compare(e.cmp_ops[i], prev, next));
        if (!running) {
          running = std::move(c);
        } else {
          std::vector<Val> both;
          both.push_back(Val::arr(std::move(*running)));
          both.push_back(Val::arr(std::move(c)));
          KX_ASSIGN_OR_RETURN(Arr r, logical(both, Logic::And));
          running = std::move(r);
        }
        prev = std::move(next);
      }
      return Val::arr(std::move(*running));
    }
    case Expr::Kind::And:
    case Expr::Kind::Or:
    case Expr::Kind::Not: {
      std::vector<Val> vals;
      vals.reserve(e.args.size());
      for (const auto& a : e.args) {
        KX_ASSIGN_OR_RETURN(Val v, eval(a));
        vals.push_back(std::move(v));
      }
      const Logic how = e.kind == Expr::Kind::And ? Logic::And : e.kind == Expr::Kind::Or ? Logic::Or : Logic::Not;
      KX_ASSIGN_OR_RETURN(Arr r, logical(vals, how));
      return Val::arr(std::move(r));
    }
    case Expr::Kind::Call: return call(e.name, e.args, e.keywords);
  }
  return kxbase::Err(Error::invalid_argument("unsupported expression"));
}

Result<Val> unary_op(UnaryOp op, Val v) {
  if (op == UnaryOp::Pos) return v;
  if (v.is_int()) {
    const i128 x = v.as_int();
    if (op == UnaryOp::Neg) {
      if (x == kI128Min) return kxbase::Err(overflow());
      return Val::integer(-x);
    }
    return Val::integer(~x);
  }
  if (v.is_float()) {
    if (op == UnaryOp::Invert) return kxbase::Err(Error::invalid_argument("~ needs an integer"));
    return Val::real(-v.as_float());
  }
  Arr& a = v.as_arr();
  if (a.dtype == DType::Bool) {
    if (op == UnaryOp::Neg) return kxbase::Err(Error::invalid_argument("the - operator is not supported for booleans"));
    for (auto& b : std::get<Bools>(a.data)) b = !b;
    return v;
  }
  if (a.dtype.is_int()) {
    for (auto& x : std::get<Ints>(a.data)) x = wrap_to(a.dtype, op == UnaryOp::Neg ? wrap_neg(x) : ~x);
    return v;
  }
  if (op == UnaryOp::Invert)
    return kxbase::Err(Error::invalid_argument(std::string("~ is not supported for ") + a.dtype.name()));
  for (auto& x : std::get<Floats>(a.data)) x = -x;
  return v;
}

Result<Val> python_binary(BinOp op, const Val& a, const Val& b) {
  if (a.is_int() && b.is_int()) {
    const i128 x = a.as_int(), y = b.as_int();
    i128 r;
    switch (op) {
      case BinOp::Add:
        if (__builtin_add_overflow(x, y, &r)) return kxbase::Err(overflow());
        return Val::integer(r);
      case BinOp::Sub:
        if (__builtin_sub_overflow(x, y, &r)) return kxbase::Err(overflow());
        return Val::integer(r);
      case BinOp::Mul:
        if (__builtin_mul_overflow(x, y, &r)) return kxbase::Err(overflow());
        return Val::integer(r);
      case BinOp::Div:
        if (y == 0) return kxbase::Err(div_zero());
        return Val::real(to_double(x) / to_double(y));
      case BinOp::FloorDiv:
      case BinOp::Mod:
        if (y == 0) return kxbase::Err(div_zero());
        // The one quotient that does not fit 128 bits.
        if (x == kI128Min && y == -1) return kxbase::Err(overflow());
        return Val::integer(op == BinOp::FloorDiv ? floor_div(x, y) : floor_mod(x, y));
      case BinOp::Pow: {
        if (y < 0) return Val::real(std::pow(to_double(x), to_double(y)));
        // 0, 1 and -1 stay small under any exponent, as Python computes them.
        if (x == 0 || x == 1) return Val::integer(y == 0 ? 1 : x);
        if (x == -1) return Val::integer((y & 1) ? -1 : 1);
        if (y >= (static_cast<i128>(1) << 32)) return kxbase::Err(overflow());
        auto p = checked_pow(x, static_cast<uint64_t>(y));
        if (!p) return kxbase::Err(overflow());
        return Val::integer(*p);
      }
      case BinOp::BitAnd: return Val::integer(x & y);
      case BinOp::BitOr: return Val::integer(x | y);
      case BinOp::BitXor: return Val::integer(x ^ y);
    }
  }
  const double x = a.is_int() ? to_double(a.as_int()) : a.as_float();
  const double y = b.is_int() ? to_double(b.as_int()) : b.as_float();
  switch (op) {
    case BinOp::Add: return Val::real(x + y);
    case BinOp::Sub: return Val::real(x - y);
    case BinOp::Mul: return Val::real(x * y);
    case BinOp::Div:
      if (y == 0) return kxbase::Err(div_zero());
      return Val::real(x / y);
    case BinOp::FloorDiv:
      if (y == 0) return kxbase::Err(div_zero());
      return Val::real(py_floor_div(x, y));
    case BinOp::Mod:
      if (y == 0) return kxbase::Err(div_zero());
      return Val::real(py_mod(x, y));
    case BinOp::Pow: return Val::real(std::pow(x, y));
    default: return kxbase::Err(Error::invalid_argument("bitwise operators need integers"));
  }
}

Result<Val> binary(BinOp op, Val a, Val b) {
  if (!a.is_arr() && !b.is_arr()) return python_binary(op, a, b);
  KX_ASSIGN_OR_RETURN(DType t, result_type(a, b));
  if (op == BinOp::Div) {
    // True division of integers and booleans runs NumPy's float64 loop: both
    // operands go straight to float64, so a weak integer outside the array's
    // integer type (uint8 / 300) divides as the number it is.
    const DType ft = t.is_float() ? t : DType(DType::F64);
    KX_ASSIGN_OR_RETURN(Arr x, std::move(a).to(ft, false));
    KX_ASSIGN_OR_RETURN(Arr y, std::move(b).to(ft, false));
    KX_ASSIGN_OR_RETURN(Arr r, float_binary(FloatOp::Div, std::move(x), std::move(y), ft));
    return Val::arr(std::move(r));
  }
  const bool check = !t.is_float();
  KX_ASSIGN_OR_RETURN(Arr x, std::move(a).to(t, check));
  KX_ASSIGN_OR_RETURN(Arr y, std::move(b).to(t, check));
  KX_ASSIGN_OR_RETURN(Arr r, arith(arith_of(op), std::move(x), std::move(y), t));
  return Val::arr(std::move(r));
}

namespace {

template <class T>
Result<Bools> compare_views(CmpOp op, const View<T>& a, const View<T>& b) {
  switch (op) {
    case CmpOp::Lt: return map2<uint8_t>(a, b, [](T x, T y) -> uint8_t { return x < y; });
    case CmpOp::Le: return map2<uint8_t>(a, b, [](T x, T y) -> uint8_t { return x <= y; });
    case CmpOp::Gt: return map2<uint8_t>(a, b, [](T x, T y) -> uint8_t { return x > y; });
    case CmpOp::Ge: return map2<uint8_t>(a, b, [](T x, T y) -> uint8_t { return x >= y; });
    case CmpOp::Eq: return map2<uint8_t>(a, b, [](T x, T y) -> uint8_t { return x == y; });
    case CmpOp::Ne: return map2<uint8_t>(a, b, [](T x, T y) -> uint8_t { return x != y; });
  }
  return Bools{};
}

}  // namespace

Result<Arr> compare(CmpOp op, const Val& a, const Val& b) {
  DType t;
  if (!a.is_arr() && !b.is_arr()) {
    KX_ASSIGN_OR_RETURN(Arr sa, a.strong());
    KX_ASSIGN_OR_RETURN(Arr sb, b.strong());
    t = promote(sa.dtype, sb.dtype);
  } else {
    KX_ASSIGN_OR_RETURN(t, result_type(a, b));
  }
  Result<Bools> r = Bools{};
  if (!t.is_float()) {
    // Weak integers keep their exact value: a uint8 array is below 300.
    auto ints = [&](const Val& v) -> Result<View<i128>> {
      if (v.is_int()) return View<i128>(Ints{v.as_int()});
      KX_ASSIGN_OR_RETURN(Arr c, v.to(t, false));
      if (auto* iv = std::get_if<Ints>(&c.data)) return View<i128>(std::move(*iv));
      const View<i128> view = c.ints();
      return View<i128>(Ints(view.data(), view.data() + view.size()));
    };
    KX_ASSIGN_OR_RETURN(View<i128> x, ints(a));
    KX_ASSIGN_OR_RETURN(View<i128> y, ints(b));
    r = compare_views(op, x, y);
  } else {
    KX_ASSIGN_OR_RETURN(Arr ca, a.to(t, false));
    KX_ASSIGN_OR_RETURN(Arr cb, b.to(t, false));
    r = compare_views(op, ca.floats(), cb.floats());
  }
  if (!r.ok()) return kxbase::Err(std::move(r).error());
  return Arr::bools(std::move(r).value());
}

Result<Arr> logical(const std::vector<Val>& values, Logic how) {
  std::vector<View<uint8_t>> views;
  std::vector<Arr> keep;
  keep.reserve(values.size());
  views.reserve(values.size());
  size_t n = 1;
  for (const Val& v : values) {
    KX_ASSIGN_OR_RETURN(Arr a, v.strong());
    keep.push_back(std::move(a));
    views.push_back(keep.back().truth());
    const size_t m = views.back().size();
    if (m == n || m == 1) continue;
    if (n == 1) n = m;
    else return kxbase::Err(broadcast_error(n, m));
  }
  Bools out(n);
  for (size_t i = 0; i < n; ++i) {
    auto at = [&](size_t k) -> bool { return views[k][views[k].size() == 1 ? 0 : i] != 0; };
    bool r = at(0);
    if (how == Logic::Not) r = !r;
    for (size_t k = 1; k < views.size(); ++k) {
      if (how == Logic::And) r = r && at(k);
      else if (how == Logic::Or) r = r || at(k);
      else r = r != at(k);
    }
    out[i] = r;
  }
  return Arr::bools(std::move(out));
}

}  // namespace gorvex::ops::calc

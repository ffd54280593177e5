// The calculator's function library: NumPy's element-wise functions under
// their NumPy names, casts by dtype name, and the astype method.
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/ops/calc/evaluator.h"
#include "core/ops/calc/functions.h"
#include "core/ops/calc/kernels.h"

namespace gorvex::ops::calc {

namespace {

Error invalid(std::string m) { return Error::invalid_argument(std::move(m)); }

Error count_error(const std::string& name, size_t lo, size_t hi, size_t n) {
  return invalid(name + "() takes " + std::to_string(lo) + " to " + std::to_string(hi) + " arguments, not " +
                 std::to_string(n));
}

enum class Family : uint8_t {
  UnaryFloat, Rounding, Round, Sign, Abs, Square, Negative, Positive, Invert, Predicate, Named, Fmod, FloatPair,
  Extreme, Clip, Where, LogicalNot, LogicalPair
};

struct FnInfo {
  Family family;
  size_t min_args;
  size_t max_args;  // SIZE_MAX: any count
};

const std::unordered_map<std::string, FnInfo>& function_table() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string, FnInfo>;
    for (const char* n : {"exp", "exp2", "expm1", "log", "log2", "log10", "log1p", "sqrt", "cbrt", "sin", "cos", "tan",
                          "arcsin", "arccos", "arctan", "sinh", "cosh", "tanh", "arcsinh", "arccosh", "arctanh",
                          "degrees", "radians", "rint", "fabs", "reciprocal"})
      (*t)[n] = {Family::UnaryFloat, 1, 1};
    for (const char* n : {"ceil", "floor", "trunc", "fix"}) (*t)[n] = {Family::Rounding, 1, 1};
    (*t)["round"] = {Family::Round, 1, 2};
    (*t)["sign"] = {Family::Sign, 1, 1};
    (*t)["abs"] = {Family::Abs, 1, 1};
    (*t)["square"] = {Family::Square, 1, 1};
    (*t)["negative"] = {Family::Negative, 1, 1};
    (*t)["positive"] = {Family::Positive, 1, 1};
    (*t)["invert"] = {Family::Invert, 1, 1};
    (*t)["bitwise_not"] = {Family::Invert, 1, 1};
    for (const char* n : {"isnan", "isinf", "isfinite", "signbit"}) (*t)[n] = {Family::Predicate, 1, 1};
    for (const char* n : {"add", "subtract", "multiply", "divide", "floor_divide", "mod", "remainder", "power",
                          "bitwise_and", "bitwise_or", "bitwise_xor"})
      (*t)[n] = {Family::Named, 2, 2};
    (*t)["fmod"] = {Family::Fmod, 2, 2};
    for (const char* n : {"hypot", "arctan2", "copysign"}) (*t)[n] = {Family::FloatPair, 2, 2};
    (*t)["min"] = {Family::Extreme, 2, SIZE_MAX};
    (*t)["max"] = {Family::Extreme, 2, SIZE_MAX};
    for (const char* n : {"minimum", "maximum", "fmin", "fmax"}) (*t)[n] = {Family::Extreme, 2, 2};
    (*t)["clip"] = {Family::Clip, 3, 3};
    (*t)["where"] = {Family::Where, 3, 3};
    (*t)["logical_not"] = {Family::LogicalNot, 1, 1};
    for (const char* n : {"logical_and", "logical_or", "logical_xor"}) (*t)[n] = {Family::LogicalPair, 2, 2};
    return t;
  }();
  return *table;
}

const std::string& canonical(const std::string& name) {
  static const auto* aliases = new std::unordered_map<std::string, std::string>{
      {"ln", "log"},         {"asin", "arcsin"},    {"acos", "arccos"},       {"atan", "arctan"},
      {"asinh", "arcsinh"},  {"acosh", "arccosh"},  {"atanh", "arctanh"},     {"atan2", "arctan2"},
      {"deg2rad", "radians"}, {"rad2deg", "degrees"}, {"absolute", "abs"},     {"pow", "power"},
      {"true_divide", "divide"}, {"amin", "min"},   {"amax", "max"},          {"clamp", "clip"},
      {"around", "round"}};
  auto it = aliases->find(name);
  return it == aliases->end() ? name : it->second;
}

enum class UFn : uint8_t {
  Exp, Exp2, Expm1, Log, Log2, Log10, Log1p, Sqrt, Cbrt, Sin, Cos, Tan, Arcsin, Arccos, Arctan, Sinh, Cosh, Tanh,
  Arcsinh, Arccosh, Arctanh, Degrees, Radians, Rint, Fabs, Reciprocal
};

std::optional<UFn> ufn_of(const std::string& n) {
  static const auto* m = new std::unordered_map<std::string, UFn>{
      {"exp", UFn::Exp},         {"exp2", UFn::Exp2},       {"expm1", UFn::Expm1},     {"log", UFn::Log},
      {"log2", UFn::Log2},       {"log10", UFn::Log10},     {"log1p", UFn::Log1p},     {"sqrt", UFn::Sqrt},
      {"cbrt", UFn::Cbrt},       {"sin", UFn::Sin},         {"cos", UFn::Cos},         {"tan", UFn::Tan},
      {"arcsin", UFn::Arcsin},   {"arccos", UFn::Arccos},   {"arctan", UFn::Arctan},   {"sinh", UFn::Sinh},
      {"cosh", UFn::Cosh},       {"tanh", UFn::Tanh},       {"arcsinh", UFn::Arcsinh}, {"arccosh", UFn::Arccosh},
      {"arctanh", UFn::Arctanh}, {"degrees", UFn::Degrees}, {"radians", UFn::Radians}, {"rint", UFn::Rint},
      {"fabs", UFn::Fabs},       {"reciprocal", UFn::Reciprocal}};
  auto it = m->find(n);
  if (it == m->end()) return std::nullopt;
  return it->second;
}

template <class P>
P apply_unary(UFn f, P x) {
  switch (f) {
    case UFn::Exp: return std::exp(x);
    case UFn::Exp2: return std::exp2(x);
    case UFn::Expm1: return std::expm1(x);
    case UFn::Log: return std::log(x);
    case UFn::Log2: return std::log2(x);
    case UFn::Log10: return std::log10(x);
    case UFn::Log1p: return std::log1p(x);
    case UFn::Sqrt: return std::sqrt(x);
    case UFn::Cbrt: return std::cbrt(x);
    case UFn::Sin: return std::sin(x);
    case UFn::Cos: return std::cos(x);
    case UFn::Tan: return std::tan(x);
    case UFn::Arcsin: return std::asin(x);
    case UFn::Arccos: return std::acos(x);
    case UFn::Arctan: return std::atan(x);
    case UFn::Sinh: return std::sinh(x);
    case UFn::Cosh: return std::cosh(x);
    case UFn::Tanh: return std::tanh(x);
    case UFn::Arcsinh: return std::asinh(x);
    case UFn::Arccosh: return std::acosh(x);
    case UFn::Arctanh: {
      const P num = x + x;
      const P den = P(1) - x;
      return P(0.5) * std::log1p(num / den);
    }
    case UFn::Degrees:
      return x * (sizeof(P) == sizeof(double) ? P(57.29577951308232) : static_cast<P>(static_cast<float>(180.0 / M_PI)));
    case UFn::Radians:
      return x * (sizeof(P) == sizeof(double) ? P(0.017453292519943295) : static_cast<P>(static_cast<float>(M_PI / 180.0)));
    case UFn::Rint: return std::rint(x);
    case UFn::Fabs: return std::fabs(x);
    case UFn::Reciprocal: return P(1) / x;
  }
  return x;
}

Result<Arr> strong_of(const Val& v) { return v.strong(); }

// Step 10: round with decimals.
Result<Arr> round_values(Arr x, i128 d) {
  if (x.dtype.is_float()) {
    const DType t = x.dtype;
    auto& f = std::get<Floats>(x.data);
    if (d == 0) {
      for (auto& v : f) v = std::rint(v);
      return x;
    }
    const i128 mag = d < 0 ? -d : d;
    double scale = std::numeric_limits<double>::infinity();
    if (mag < 400) {
      double result = 1.0, power = 10.0;
      for (int m = static_cast<int>(mag); m != 0; m >>= 1) {
        if (m & 1) result *= power;
        power *= power;
      }
      scale = round_float(t, result);
    }
    if (std::isinf(scale)) {
      for (auto& v : f) v = std::numeric_limits<double>::quiet_NaN();
      return x;
    }
    for (auto& v : f) {
      v = d > 0 ? round_float(t, std::rint(round_float(t, v * scale)) / scale)
                : round_float(t, std::rint(round_float(t, v / scale)) * scale);
    }
    return x;
  }
  if (d >= 0) return x;
  const DType t = x.dtype;
  const View<i128> iv = x.ints();
  Ints out(iv.size());
  if (d <= -20) {
    // Every 64-bit value is nearer to 0 than to any other multiple.
  } else {
    i128 p = 1;
    for (i128 k = 0; k < -d; ++k) p *= 10;
    for (size_t i = 0; i < iv.size(); ++i) {
      const i128 v = iv[i];
      const i128 q = floor_div(v, p);
      const i128 r = v - q * p;
      out[i] = wrap_to(t, 2 * r > p ? (q + 1) * p : q * p);
    }
  }
  if (t == DType::Bool) {
    Bools b(out.size());
    for (size_t i = 0; i < out.size(); ++i) b[i] = out[i] != 0;
    return Arr::bools(std::move(b));
  }
  return Arr::ints(t, std::move(out));
}

// The dtype of a two-argument function of fixed type.
Result<DType> function_type_impl(const Val& a, const Val& b) {
  if (a.is_arr() || b.is_arr()) return result_type(a, b);
  KX_ASSIGN_OR_RETURN(Arr sa, a.strong());
  KX_ASSIGN_OR_RETURN(Arr sb, b.strong());
  return promote(sa.dtype, sb.dtype);
}

BinOp named_op(const std::string& n) {
  if (n == "add") return BinOp::Add;
  if (n == "subtract") return BinOp::Sub;
  if (n == "multiply") return BinOp::Mul;
  if (n == "divide") return BinOp::Div;
  if (n == "floor_divide") return BinOp::FloorDiv;
  if (n == "mod" || n == "remainder") return BinOp::Mod;
  if (n == "power") return BinOp::Pow;
  if (n == "bitwise_and") return BinOp::BitAnd;
  if (n == "bitwise_or") return BinOp::BitOr;
  return BinOp::BitXor;
}

Result<Val> arr_val(Result<Arr> r) {
  if (!r.ok()) return kxbase::Err(std::move(r).error());
  return Val::arr(std::move(r).value());
}

}  // namespace

std::optional<float> Fl::unary(const std::string& name, float x) {
  auto f = ufn_of(name);
  if (!f) return std::nullopt;
  return apply_unary<float>(*f, x);
}

std::optional<double> Fl::unary(const std::string& name, double x) {
  auto f = ufn_of(name);
  if (!f) return std::nullopt;
  return apply_unary<double>(*f, x);
}

Result<DType> function_type(const Val& a, const Val& b) { return function_type_impl(a, b); }

Result<DType> type_name(const Expr& arg) {
  if (arg.kind != Expr::Kind::Name) return kxbase::Err(invalid("astype() needs a type name such as float32"));
  auto t = DType::parse(arg.name);
  if (!t) return kxbase::Err(invalid("unknown data type '" + arg.name + "'"));
  return *t;
}

Result<Val> Evaluator::call(const std::string& name, const std::vector<Expr>& args,
                            const std::vector<std::pair<std::string, Expr>>& keywords) const {
  // 1. Keywords are checked before anything is evaluated.
  const Expr* decimals_kw = nullptr;
  const Expr* dtype_kw = nullptr;
  for (const auto& [kw, value] : keywords) {
    if (kw == "decimals" && (name == "round" || name == "around")) {
      if (!decimals_kw) decimals_kw = &value;
    } else if (kw == "dtype" && name == "astype") {
      if (!dtype_kw) dtype_kw = &value;
    } else {
      return kxbase::Err(invalid(name + "() got an unexpected keyword argument '" + kw + "'"));
    }
  }
  // 2. astype: the type first, the value last.
  if (name == "astype") {
    const Expr* type_arg = dtype_kw ? dtype_kw : (args.size() >= 2 ? &args[1] : nullptr);
    if (!type_arg) return kxbase::Err(invalid("astype() needs a type"));
    if (args.size() < 1 || args.size() > 2) return kxbase::Err(count_error(name, 1, 2, args.size()));
    KX_ASSIGN_OR_RETURN(DType t, type_name(*type_arg));
    KX_ASSIGN_OR_RETURN(Val v, eval(args[0]));
    KX_ASSIGN_OR_RETURN(Arr a, std::move(v).strong());
    return Val::arr(std::move(a).cast(t));
  }
  // 3. Casts by dtype name (not the Python builtins int, bool, float).
  if (name != "int" && name != "bool" && name != "float") {
    if (auto t = DType::parse(name)) {
      if (args.size() != 1) return kxbase::Err(count_error(name, 1, 1, args.size()));
      KX_ASSIGN_OR_RETURN(Val v, eval(args[0]));
      KX_ASSIGN_OR_RETURN(Arr a, std::move(v).strong());
      return Val::arr(std::move(a).cast(*t));
    }
  }
  // 4. Every positional argument, in order.
  std::vector<Val> vals;
  vals.reserve(args.size());
  for (const auto& a : args) {
    KX_ASSIGN_OR_RETURN(Val v, eval(a));
    vals.push_back(std::move(v));
  }
  // 5-7. Alias, lookup, argument count.
  const std::string& canon = canonical(name);
  const auto& table = function_table();
  auto it = table.find(canon);
  if (it == table.end()) return kxbase::Err(invalid("unknown function '" + name + "'"));
  const FnInfo& info = it->second;
  const size_t n = vals.size();
  if (info.family == Family::Extreme && n < 2)
    return kxbase::Err(invalid(name + "() takes at least 2 arguments (reductions are not supported)"));
  if (n < info.min_args || n > info.max_args) return kxbase::Err(count_error(name, info.min_args, info.max_args, n));

  switch (info.family) {
    case Family::UnaryFloat: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      const DType t = float_dtype_of(x.dtype);
      Arr f = std::move(x).cast(t);
      const UFn fn = *ufn_of(canon);
      auto& data = std::get<Floats>(f.data);
      if (t == DType::F64) {
        for (auto& v : data) v = apply_unary<double>(fn, v);
      } else {
        for (auto& v : data) v = static_cast<double>(apply_unary<float>(fn, static_cast<float>(v)));
        if (t == DType::F16)
          for (auto& v : data) v = round_half(v);
      }
      return Val::arr(std::move(f));
    }
    case Family::Rounding: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      if (auto* f = std::get_if<Floats>(&x.data)) {
        for (auto& v : *f) {
          if (canon == "ceil") v = std::ceil(v);
          else if (canon == "floor") v = std::floor(v);
          else v = std::trunc(v);
        }
      }
      return Val::arr(std::move(x));
    }
    case Family::Round: {
      const Expr* dexpr = decimals_kw;
      std::optional<Val> dval;
      if (dexpr) {
        KX_ASSIGN_OR_RETURN(Val v, eval(*dexpr));
        dval = std::move(v);
      } else if (n == 2) {
        dval = std::move(vals[1]);
      }
      i128 d = 0;
      if (dval) {
        if (!dval->is_int()) return kxbase::Err(invalid("round() decimals must be an integer"));
        d = dval->as_int();
      }
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      return arr_val(round_values(std::move(x), d));
    }
    case Family::Sign: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      if (x.dtype == DType::Bool) return kxbase::Err(invalid("sign() is not supported for booleans"));
      if (auto* f = std::get_if<Floats>(&x.data)) {
        for (auto& v : *f) v = v > 0 ? 1.0 : v < 0 ? -1.0 : (v == 0 ? 0.0 : v);
      } else {
        for (auto& v : std::get<Ints>(x.data)) v = v > 0 ? 1 : v < 0 ? -1 : 0;
      }
      return Val::arr(std::move(x));
    }
    case Family::Abs: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      if (auto* f = std::get_if<Floats>(&x.data)) {
        for (auto& v : *f) v = std::fabs(v);
      } else if (auto* iv = std::get_if<Ints>(&x.data)) {
        for (auto& v : *iv) v = wrap_to(x.dtype, v < 0 ? wrap_neg(v) : v);
      }
      return Val::arr(std::move(x));
    }
    case Family::Square: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      if (x.dtype == DType::Bool) x = std::move(x).cast(DType::I8);
      const DType t = x.dtype;
      Arr y = x;
      return arr_val(arith(ArithOp::Mul, std::move(x), std::move(y), t));
    }
    case Family::Negative: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      return unary_op(UnaryOp::Neg, Val::arr(std::move(x)));
    }
    case Family::Positive: return arr_val(strong_of(vals[0]));
    case Family::Invert: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      return unary_op(UnaryOp::Invert, Val::arr(std::move(x)));
    }
    case Family::Predicate: {
      KX_ASSIGN_OR_RETURN(Arr x, strong_of(vals[0]));
      const size_t len = x.size();
      Bools out(len);
      if (auto* f = std::get_if<Floats>(&x.data)) {
        for (size_t i = 0; i < len; ++i) {
          const double v = (*f)[i];
          if (canon == "isnan") out[i] = std::isnan(v);
          else if (canon == "isinf") out[i] = std::isinf(v);
          else if (canon == "isfinite") out[i] = std::isfinite(v);
          else out[i] = std::signbit(v);
        }
      } else if (auto* iv = std::get_if<Ints>(&x.data)) {
        for (size_t i = 0; i < len; ++i)
          out[i] = canon == "isfinite" ? 1 : canon == "signbit" ? ((*iv)[i] < 0) : 0;
      } else {
        for (size_t i = 0; i < len; ++i) out[i] = canon == "isfinite" ? 1 : 0;
      }
      return Val::arr(Arr::bools(std::move(out)));
    }
    case Family::Named: {
      Val a = std::move(vals[0]), b = std::move(vals[1]);
      if (!a.is_arr() && !b.is_arr()) {
        KX_ASSIGN_OR_RETURN(Arr sa, a.strong());
        KX_ASSIGN_OR_RETURN(Arr sb, b.strong());
        a = Val::arr(std::move(sa));
        b = Val::arr(std::move(sb));
      }
      return binary(named_op(canon), std::move(a), std::move(b));
    }
    case Family::Fmod: {
      KX_ASSIGN_OR_RETURN(DType t, function_type_impl(vals[0], vals[1]));
      const bool check = !t.is_float();
      KX_ASSIGN_OR_RETURN(Arr a, std::move(vals[0]).to(t, check));
      KX_ASSIGN_OR_RETURN(Arr b, std::move(vals[1]).to(t, check));
      return arr_val(arith(ArithOp::Fmod, std::move(a), std::move(b), t));
    }
    case Family::FloatPair: {
      KX_ASSIGN_OR_RETURN(DType ft, function_type_impl(vals[0], vals[1]));
      const DType t = float_dtype_of(ft);
      KX_ASSIGN_OR_RETURN(Arr a, std::move(vals[0]).to(t, false));
      KX_ASSIGN_OR_RETURN(Arr b, std::move(vals[1]).to(t, false));
      const FloatOp op = canon == "hypot" ? FloatOp::Hypot : canon == "arctan2" ? FloatOp::Atan2 : FloatOp::Copysign;
      return arr_val(float_binary(op, std::move(a), std::move(b), t));
    }
    case Family::Extreme: {
      const bool is_min = canon == "min" || canon == "minimum" || canon == "fmin";
      FloatOp fop = canon == "fmin"   ? FloatOp::Fmin
                    : canon == "fmax" ? FloatOp::Fmax
                    : is_min          ? FloatOp::Minimum
                                      : FloatOp::Maximum;
      Val running = std::move(vals[0]);
      for (size_t i = 1; i < n; ++i) {
        KX_ASSIGN_OR_RETURN(DType t, result_type(running, vals[i]));
        const bool check = !t.is_float();
        KX_ASSIGN_OR_RETURN(Arr a, std::move(running).to(t, check));
        KX_ASSIGN_OR_RETURN(Arr b, std::move(vals[i]).to(t, check));
        Result<Arr> r = t.is_float() ? float_binary(fop, std::move(a), std::move(b), t)
                                     : arith(is_min ? ArithOp::Minimum : ArithOp::Maximum, std::move(a), std::move(b), t);
        if (!r.ok()) return kxbase::Err(std::move(r).error());
        running = Val::arr(std::move(r).value());
      }
      return running;
    }
    case Family::Clip: {
      KX_ASSIGN_OR_RETURN(DType t, result_type(vals[0], vals[1], vals[2]));
      KX_ASSIGN_OR_RETURN(Arr x, std::move(vals[0]).to(t, false));
      auto bound = [&](Val v) -> Result<Arr> {
        if (v.is_int() && t.is_int()) v = Val::integer(std::clamp(v.as_int(), t.min_value(), t.max_value()));
        return std::move(v).to(t, false);
      };
      KX_ASSIGN_OR_RETURN(Arr lo, bound(std::move(vals[1])));
      KX_ASSIGN_OR_RETURN(Arr hi, bound(std::move(vals[2])));
      KX_ASSIGN_OR_RETURN(Arr low_clipped, arith(ArithOp::Maximum, std::move(x), std::move(lo), t));
      return arr_val(arith(ArithOp::Minimum, std::move(low_clipped), std::move(hi), t));
    }
    case Family::Where: {
      KX_ASSIGN_OR_RETURN(Arr c, strong_of(vals[0]));
      KX_ASSIGN_OR_RETURN(DType t, result_type(vals[1], vals[2]));
      KX_ASSIGN_OR_RETURN(Arr x, std::move(vals[1]).to(t, false));
      KX_ASSIGN_OR_RETURN(Arr y, std::move(vals[2]).to(t, false));
      const View<uint8_t> cv = c.truth();
      size_t len = 1;
      for (size_t m : {cv.size(), x.size(), y.size()}) {
        if (m == len || m == 1) continue;
        if (len == 1) len = m;
        else return kxbase::Err(broadcast_error(len, m));
      }
      auto pick = [&](auto& xs, const auto& ys) {
        std::remove_reference_t<decltype(xs)> out(len);
        for (size_t i = 0; i < len; ++i) {
          const bool cond = cv[cv.size() == 1 ? 0 : i];
          out[i] = cond ? xs[xs.size() == 1 ? 0 : i] : ys[ys.size() == 1 ? 0 : i];
        }
        return out;
      };
      Arr r;
      r.dtype = t;
      if (t == DType::Bool) r.data = pick(std::get<Bools>(x.data), std::get<Bools>(y.data));
      else if (t.is_int()) r.data = pick(std::get<Ints>(x.data), std::get<Ints>(y.data));
      else r.data = pick(std::get<Floats>(x.data), std::get<Floats>(y.data));
      return Val::arr(std::move(r));
    }
    case Family::LogicalNot: return arr_val(logical(vals, Logic::Not));
    case Family::LogicalPair: {
      const Logic how = canon == "logical_and" ? Logic::And : canon == "logical_or" ? Logic::Or : Logic::Xor;
      return arr_val(logical(vals, how));
    }
  }
  return kxbase::Err(invalid("unknown function '" + name + "'"));
}

}  // namespace gorvex::ops::calc

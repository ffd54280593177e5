#include "core/ops/calc/value.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/text.h"

namespace gorvex::ops::calc {

namespace {

struct DTypeName {
  const char* text;
  DType::Value type;
};
constexpr DTypeName kNames[] = {
    {"bool", DType::Bool},     {"bool_", DType::Bool},    {"uint8", DType::U8},      {"ubyte", DType::U8},
    {"byte", DType::U8},       {"int8", DType::I8},       {"uint16", DType::U16},    {"ushort", DType::U16},
    {"int16", DType::I16},     {"short", DType::I16},     {"uint32", DType::U32},    {"uintc", DType::U32},
    {"int32", DType::I32},     {"intc", DType::I32},      {"uint64", DType::U64},    {"uint", DType::U64},
    {"int64", DType::I64},     {"int", DType::I64},       {"int_", DType::I64},      {"intp", DType::I64},
    {"float16", DType::F16},   {"half", DType::F16},      {"float32", DType::F32},   {"single", DType::F32},
    {"float64", DType::F64},   {"float", DType::F64},     {"float_", DType::F64},    {"double", DType::F64},
};

constexpr double kTwo31 = 2147483648.0;
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// NumPy's float -> integer conversion: truncation through an intermediate
// integer width, with the hardware's "integer indefinite" value for NaN,
// infinities and values outside that width; then wrapped to t. Every range is
// tested on the double before converting, so no conversion is undefined.
i128 float_to_int(DType t, double x) {
  const double tr = std::trunc(x);  // NaN stays NaN and fails every test below
  i128 v;
  switch (t) {
    case DType::U8: case DType::I8: case DType::U16: case DType::I16: case DType::I32:
      v = (tr >= -kTwo31 && tr < kTwo31) ? static_cast<i128>(static_cast<int64_t>(tr)) : -static_cast<i128>(2147483648LL);
      break;
    case DType::U32: case DType::I64:
      v = (tr >= -kTwo63 && tr < kTwo63) ? static_cast<i128>(static_cast<int64_t>(tr)) : static_cast<i128>(INT64_MIN);
      break;
    case DType::U64:
      if (tr >= 0 && tr < kTwo64) v = static_cast<i128>(static_cast<uint64_t>(tr));
      else if (tr >= -kTwo63 && tr < 0) v = static_cast<i128>(static_cast<int64_t>(tr));
      else v = static_cast<i128>(INT64_MIN);
      break;
    default:
      v = 0;
  }
  return wrap_to(t, v);
}

Arr cast_impl(const Data& d, DType from, DType t) {
  const size_t n = std::visit([](const auto& v) { return v.size(); }, d);
  if (t == DType::Bool) {
    Bools out(n);
    if (auto* b = std::get_if<Bools>(&d)) out = *b;
    else if (auto* iv = std::get_if<Ints>(&d)) for (size_t i = 0; i < n; ++i) out[i] = (*iv)[i] != 0;
    else { const auto& f = std::get<Floats>(d); for (size_t i = 0; i < n; ++i) out[i] = f[i] != 0.0 || std::isnan(f[i]); }
    return Arr::bools(std::move(out));
  }
  if (t.is_int()) {
    Ints out(n);
    if (auto* b = std::get_if<Bools>(&d)) for (size_t i = 0; i < n; ++i) out[i] = (*b)[i] ? 1 : 0;
    else if (auto* iv = std::get_if<Ints>(&d)) {
      // Narrowing only; widening within the lane keeps every value.
      const bool fits = from.is_int() && (t.is_signed_int() ? (from.is_signed_int() ? from.bits() <= t.bits() : from.bits() < t.bits())
                                                          : (!from.is_signed_int() && from.bits() <= t.bits()));
      if (fits) out = *iv;
      else for (size_t i = 0; i < n; ++i) out[i] = wrap_to(t, (*iv)[i]);
    } else { const auto& f = std::get<Floats>(d); for (size_t i = 0; i < n; ++i) out[i] = float_to_int(t, f[i]); }
    return Arr::ints(t, std::move(out));
  }
  Floats out(n);
  if (auto* b = std::get_if<Bools>(&d)) for (size_t i = 0; i < n; ++i) out[i] = (*b)[i] ? 1.0 : 0.0;
  else if (auto* iv = std::get_if<Ints>(&d)) for (size_t i = 0; i < n; ++i) out[i] = to_double((*iv)[i]);
  else out = std::get<Floats>(d);
  if (t == DType::F32) for (auto& x : out) x = static_cast<double>(static_cast<float>(x));
  else if (t == DType::F16) for (auto& x : out) x = round_half(x);
  return Arr::floats(t, std::move(out));
}

Error too_large(i128 x) {
  return Error::invalid_argument("Python integer " + to_decimal(x) + " too large to convert to a NumPy integer");
}

}  // namespace

std::optional<DType> DType::parse(std::string_view name) {
  if (name.empty() || name.size() > 16) return std::nullopt;
  char low[17];
  for (size_t i = 0; i < name.size(); ++i) low[i] = kxbase::ascii_lower(name[i]);
  std::string_view l(low, name.size());
  for (const auto& n : kNames)
    if (l == n.text) return DType(n.type);
  return std::nullopt;
}

const char* DType::name() const {
  static const char* const kDisplay[] = {"bool",  "uint8",  "int8",  "uint16",  "int16",   "uint32",
                                         "int32", "uint64", "int64", "float16", "float32", "float64"};
  return kDisplay[v_];
}

i128 DType::min_value() const {
  switch (v_) {
    case I8: return -128;
    case I16: return -32768;
    case I32: return -static_cast<i128>(2147483648LL);
    case I64: return static_cast<i128>(INT64_MIN);
    default: return 0;
  }
}

i128 DType::max_value() const {
  switch (v_) {
    case Bool: return 1;
    case U8: return 255;
    case I8: return 127;
    case U16: return 65535;
    case I16: return 32767;
    case U32: return 4294967295LL;
    case I32: return 2147483647;
    case U64: return static_cast<i128>(UINT64_MAX);
    case I64: return INT64_MAX;
    default: return 0;
  }
}

DType float_dtype_of(DType t) {
  switch (t) {
    case DType::Bool: case DType::U8: case DType::I8: return DType::F16;
    case DType::U16: case DType::I16: return DType::F32;
    case DType::F16: case DType::F32: case DType::F64: return t;
    default: return DType::F64;
  }
}

double round_half(double x) {
  if (std::isnan(x)) return x;
  const double a = std::fabs(x);
  if (a >= 65520.0) return std::copysign(std::numeric_limits<double>::infinity(), x);
  if (a == 0.0) return x;
  // The quantum of binary16 at this magnitude: 2^-24 below the normal range,
  // 2^(e-11) for a value in [2^(e-1), 2^e). Scaling by powers of two is exact,
  // so nearbyint rounds once, ties to even.
  int e;
  std::frexp(a, &e);
  const int q = e - 11 < -24 ? -24 : e - 11;
  return std::ldexp(std::nearbyint(std::ldexp(x, -q)), q);
}

double round_float(DType t, double x) {
  if (t == DType::F32) return static_cast<double>(static_cast<float>(x));
  if (t == DType::F16) return round_half(x);
  return x;
}

i128 wrap_to(DType t, i128 v) {
  const u128 u = static_cast<u128>(v);
  switch (t) {
    case DType::Bool: return v != 0;
    case DType::U8: return static_cast<uint8_t>(u);
    case DType::I8: return static_cast<int8_t>(static_cast<uint8_t>(u));
    case DType::U16: return static_cast<uint16_t>(u);
    case DType::I16: return static_cast<int16_t>(static_cast<uint16_t>(u));
    case DType::U32: return static_cast<uint32_t>(u);
    case DType::I32: return static_cast<int32_t>(static_cast<uint32_t>(u));
    case DType::U64: return static_cast<uint64_t>(u);
    case DType::I64: return static_cast<int64_t>(static_cast<uint64_t>(u));
    default: return v;
  }
}

size_t Arr::size() const {
  return std::visit([](const auto& v) { return v.size(); }, data);
}

Arr Arr::cast(DType t) const& {
  if (t == dtype) return *this;
  return cast_impl(data, dtype, t);
}

Arr Arr::cast(DType t) && {
  if (t == dtype) return std::move(*this);
  // Float -> float of the same storage rounds in place.
  if (t.is_float() && dtype.is_float()) {
    auto& f = std::get<Floats>(data);
    if (t == DType::F32) for (auto& x : f) x = static_cast<double>(static_cast<float>(x));
    else if (t == DType::F16) for (auto& x : f) x = round_half(x);
    dtype = t;
    return std::move(*this);
  }
  return cast_impl(data, dtype, t);
}

View<i128> Arr::ints_of(const Data& d) {
  if (auto* iv = std::get_if<Ints>(&d)) return View<i128>(*iv);
  Ints out;
  if (auto* b = std::get_if<Bools>(&d)) {
    out.resize(b->size());
    for (size_t i = 0; i < b->size(); ++i) out[i] = (*b)[i];
  } else {
    const auto& f = std::get<Floats>(d);
    out.resize(f.size());
    for (size_t i = 0; i < f.size(); ++i) out[i] = saturate_to_i128(f[i]);
  }
  return View<i128>(std::move(out));
}

View<uint8_t> Arr::truth_of(const Data& d) {
  if (auto* b = std::get_if<Bools>(&d)) return View<uint8_t>(*b);
  Bools out;
  if (auto* iv = std::get_if<Ints>(&d)) {
    out.resize(iv->size());
    for (size_t i = 0; i < iv->size(); ++i) out[i] = (*iv)[i] != 0;
  } else {
    const auto& f = std::get<Floats>(d);
    out.resize(f.size());
    for (size_t i = 0; i < f.size(); ++i) out[i] = f[i] != 0.0 || std::isnan(f[i]);
  }
  return View<uint8_t>(std::move(out));
}

View<double> Arr::floats_of(const Data& d) {
  if (auto* f = std::get_if<Floats>(&d)) return View<double>(*f);
  Floats out;
  if (auto* iv = std::get_if<Ints>(&d)) {
    out.resize(iv->size());
    for (size_t i = 0; i < iv->size(); ++i) out[i] = to_double((*iv)[i]);
  } else {
    const auto& b = std::get<Bools>(d);
    out.resize(b.size());
    for (size_t i = 0; i < b.size(); ++i) out[i] = b[i] ? 1.0 : 0.0;
  }
  return View<double>(std::move(out));
}

Result<Arr> Val::strong() const& {
  switch (v.index()) {
    case 0: return as_arr();
    case 1: {
      const i128 x = as_int();
      if (x >= static_cast<i128>(INT64_MIN) && x <= INT64_MAX) return Arr::ints(DType::I64, Ints{x});
      if (x > INT64_MAX && x <= static_cast<i128>(UINT64_MAX)) return Arr::ints(DType::U64, Ints{x});
      return kxbase::Err(too_large(x));
    }
    default: return Arr::floats(DType::F64, Floats{as_float()});
  }
}

Result<Arr> Val::strong() && {
  if (is_arr()) return std::move(as_arr());
  return static_cast<const Val&>(*this).strong();
}

Result<Arr> Val::to(DType t, bool range_check) const& {
  switch (v.index()) {
    case 0: return as_arr().cast(t);
    case 2: return Arr::floats(DType::F64, Floats{as_float()}).cast(t);
    default: break;
  }
  const i128 x = as_int();
  if (t == DType::Bool) return Arr::bools(Bools{static_cast<uint8_t>(x != 0)});
  if (t.is_int()) {
    if (range_check && (x < t.min_value() || x > t.max_value()))
      return kxbase::Err(Error::invalid_argument("Python integer " + to_decimal(x) + " out of bounds for " + t.name()));
    // int64 itself is left unwrapped, as the one-element int64 array it is.
    return Arr::ints(t, Ints{t == DType::I64 ? x : wrap_to(t, x)});
  }
  return Arr::floats(t, Floats{round_float(t, to_double(x))});
}

Result<Arr> Val::to(DType t, bool range_check) && {
  if (is_arr()) return std::move(as_arr()).cast(t);
  return static_cast<const Val&>(*this).to(t, range_check);
}

DType promote(DType a, DType b) {
  if (a == b) return a;
  if (a == DType::Bool) return b;
  if (b == DType::Bool) return a;
  if (a.is_float() && b.is_float()) return a > b ? a : b;
  if (a.is_float() || b.is_float()) {
    DType f = a.is_float() ? a : b;
    DType i = float_dtype_of(a.is_float() ? b : a);
    return f > i ? f : i;
  }
  const bool sa = a.is_signed_int(), sb = b.is_signed_int();
  if (sa == sb) return a.bits() >= b.bits() ? a : b;
  const DType s = sa ? a : b, u = sa ? b : a;
  if (s.bits() > u.bits()) return s;
  switch (u) {
    case DType::U8: return DType::I16;
    case DType::U16: return DType::I32;
    case DType::U32: return DType::I64;
    default: return DType::F64;
  }
}

namespace {

Result<DType> result_type_of(std::initializer_list<const Val*> ops) {
  std::optional<DType> running;
  for (const Val* v : ops)
    if (v->is_arr()) running = running ? promote(*running, v->as_arr().dtype) : v->as_arr().dtype;
  if (running) {
    DType t = *running;
    for (const Val* v : ops) {
      if (v->is_int() && t == DType::Bool) t = DType::I64;
      else if (v->is_float() && !t.is_float()) t = DType::F64;
    }
    return t;
  }
  for (const Val* v : ops) {
    KX_ASSIGN_OR_RETURN(Arr a, v->strong());
    running = running ? promote(*running, a.dtype) : a.dtype;
  }
  return *running;
}

}  // namespace

Result<DType> result_type(const Val& a, const Val& b) { return result_type_of({&a, &b}); }
Result<DType> result_type(const Val& a, const Val& b, const Val& c) { return result_type_of({&a, &b, &c}); }

}  // namespace gorvex::ops::calc

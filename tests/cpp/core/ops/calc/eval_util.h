// Shared helpers of the calculator tests: values shown as short texts, and
// expressions evaluated over a few named arrays.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/number_format.h"
#include "core/ops/calc/evaluator.h"

namespace calc_test {

using namespace gorvex::ops::calc;

inline std::string show_float(double x) { return kxbase::format_shortest_debug(x); }

// "uint8[44,255]", "bool[true]", "int 5" (weak), "float 0.5" (weak).
inline std::string show(const Arr& a) {
  std::string s = std::string(a.dtype.name()) + "[";
  const size_t n = a.size();
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    if (auto* b = std::get_if<Bools>(&a.data)) s += (*b)[i] ? "true" : "false";
    else if (auto* iv = std::get_if<Ints>(&a.data)) s += to_decimal((*iv)[i]);
    else s += show_float(std::get<Floats>(a.data)[i]);
  }
  return s + "]";
}

inline std::string show(const Val& v) {
  if (v.is_arr()) return show(v.as_arr());
  if (v.is_int()) return "int " + to_decimal(v.as_int());
  return "float " + show_float(v.as_float());
}

template <class T>
std::string show(const gorvex::Result<T>& r) {
  if (!r.ok()) return "error: " + r.error().text();
  return show(r.value());
}

inline Arr ints(DType t, std::vector<long long> v) {
  Ints out;
  for (long long x : v) out.push_back(x);
  return Arr::ints(t, std::move(out));
}
inline Arr floats(DType t, std::vector<double> v) { return Arr::floats(t, Floats(v.begin(), v.end())); }
inline Arr bools(std::vector<int> v) {
  Bools out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x != 0));
  return Arr::bools(std::move(out));
}

// The arrays every evaluation test can name.
inline const std::map<std::string, Arr>& fixtures() {
  static const std::map<std::string, Arr> f = {
      {"u8", ints(DType::U8, {200})},
      {"u8x", ints(DType::U8, {0, 15, 25, 16, 255})},
      {"i8", ints(DType::I8, {12})},
      {"i8x", ints(DType::I8, {-128, 126, 2})},
      {"i16", ints(DType::I16, {7, -7})},
      {"i16x", ints(DType::I16, {15, 25, 16, -15})},
      {"u16", ints(DType::U16, {0, 3})},
      {"i32", ints(DType::I32, {5, -3})},
      {"i64", ints(DType::I64, {1, 2})},
      {"f16", floats(DType::F16, {1.0})},
      {"f32", floats(DType::F32, {1.0})},
      {"f32x", floats(DType::F32, {4.0, 9.0})},
      {"f64", floats(DType::F64, {1.0, -2.5})},
      {"fnan", floats(DType::F64, {std::nan(""), 1.0, -0.0})},
      {"b", bools({1, 0})},
      {"t", bools({1})},
      {"e3", floats(DType::F64, {1, 2, 3})},
      {"e4", floats(DType::F64, {1, 2, 3, 4})},
      {"e2", floats(DType::F64, {1, 2})},
      {"e0", floats(DType::F64, {})},
      {"c", bools({1, 0, 1})},
      {"cnan", floats(DType::F64, {std::nan(""), 0.0, 2.0})},
  };
  return f;
}

// Parses and evaluates a text over the fixtures.
inline gorvex::Result<Val> run(const std::string& text) {
  KX_ASSIGN_OR_RETURN(Expr e, Expr::parse(text));
  Evaluator ev([](const std::string& name) -> std::optional<Val> {
    auto it = fixtures().find(name);
    if (it == fixtures().end()) return std::nullopt;
    return Val::arr(it->second);
  });
  return ev.eval(e);
}

// A table row: expression text and the expected shown value or error.
struct Case {
  const char* text;
  const char* expected;
};

// Parametrised test names show the expression.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

}  // namespace calc_test

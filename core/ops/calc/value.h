// Calculator values and NumPy 2 typing.
//
// A value is either a strong typed array (`Arr`: one flat element list and a
// dtype) or a weak Python scalar (a 128-bit integer or a 64-bit float) that
// has no dtype of its own and adopts the type of the array it meets (NEP 50).
// Elements live in one of three storages: bytes for bool, one signed 128-bit
// lane for every integer dtype, 64-bit floats for every float dtype (float16
// and float32 values are kept exactly representable at their precision).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/recycled_alloc.h"
#include "core/error.h"
#include "core/ops/calc/int128.h"

namespace gorvex::ops::calc {

class DType {
 public:
  enum Value : uint8_t { Bool, U8, I8, U16, I16, U32, I32, U64, I64, F16, F32, F64 };
  static constexpr size_t kCount = 12;

  constexpr DType() = default;
  constexpr DType(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // NumPy's names after ASCII lower-casing: "uint8", "byte", "single", ...
  static std::optional<DType> parse(std::string_view name);
  // "bool", "uint8", ..., "float64".
  const char* name() const;

  constexpr bool is_bool() const { return v_ == Bool; }
  constexpr bool is_float() const { return v_ >= F16; }
  constexpr bool is_int() const { return v_ >= U8 && v_ <= I64; }
  constexpr bool is_signed_int() const { return v_ == I8 || v_ == I16 || v_ == I32 || v_ == I64; }
  // Width in bits (bool: 8).
  constexpr unsigned bits() const {
    switch (v_) {
      case Bool: case U8: case I8: return 8;
      case U16: case I16: case F16: return 16;
      case U32: case I32: case F32: return 32;
      default: return 64;
    }
  }
  // Limits of an integer dtype.
  i128 min_value() const;
  i128 max_value() const;

 private:
  Value v_ = Bool;
};

// Storages come from the thread's recycled blocks: the evaluator makes and
// drops arrays of one block's length for every operation of every block.
template <class T>
using Store = std::vector<T, kxbase::RecycledAlloc<T>>;
using Bools = Store<uint8_t>;
using Ints = Store<i128>;
using Floats = Store<double>;
using Data = std::variant<Bools, Ints, Floats>;

// The float dtype in which a function of a non-float dtype computes: bool and
// 8-bit integers float16, 16-bit float32, wider float64; floats themselves.
DType float_dtype_of(DType t);

// A value rounded to the precision of a dtype (float32: nearest single,
// float16: nearest half, ties to even, overflow to infinity); other dtypes
// unchanged.
double round_float(DType t, double x);
double round_half(double x);

// An integer wrapped to an integer dtype's width (its low bits read as the
// dtype); bool gives 0 or 1.
i128 wrap_to(DType t, i128 v);

// A read-only view of a storage as one element type: lends the stored list
// when it already has that type, else owns a converted list.
template <class T>
class View {
 public:
  explicit View(const Store<T>& lent) : p_(lent.data()), n_(lent.size()) {}
  explicit View(Store<T>&& own) : own_(std::move(own)), p_(own_.data()), n_(own_.size()) {}
  size_t size() const { return n_; }
  const T& operator[](size_t i) const { return p_[i]; }
  const T* data() const { return p_; }

 private:
  Store<T> own_;  // a moved vector keeps its buffer, so p_ stays valid
  const T* p_;
  size_t n_;
};

struct Arr {
  Data data;
  DType dtype;

  static Arr bools(Bools v) { return {Data(std::in_place_index<0>, std::move(v)), DType::Bool}; }
  static Arr ints(DType t, Ints v) { return {Data(std::in_place_index<1>, std::move(v)), t}; }
  static Arr floats(DType t, Floats v) { return {Data(std::in_place_index<2>, std::move(v)), t}; }

  size_t size() const;
  // Element by element to dtype t: integers wrap, floats truncate through the
  // intermediate widths NumPy uses (NaN and out-of-range values give fixed
  // results), floats round to t's precision. Never fails.
  Arr cast(DType t) const&;
  Arr cast(DType t) &&;

  // The three views of a storage.
  static View<i128> ints_of(const Data& d);
  static View<uint8_t> truth_of(const Data& d);
  static View<double> floats_of(const Data& d);
  View<i128> ints() const { return ints_of(data); }
  View<uint8_t> truth() const { return truth_of(data); }
  View<double> floats() const { return floats_of(data); }
};

// A calculator value: a strong array or a weak integer or float scalar.
struct Val {
  std::variant<Arr, i128, double> v;

  static Val arr(Arr a) { return Val{std::variant<Arr, i128, double>(std::in_place_index<0>, std::move(a))}; }
  static Val integer(i128 x) { return Val{std::variant<Arr, i128, double>(std::in_place_index<1>, x)}; }
  static Val real(double x) { return Val{std::variant<Arr, i128, double>(std::in_place_index<2>, x)}; }

  bool is_arr() const { return v.index() == 0; }
  bool is_int() const { return v.index() == 1; }
  bool is_float() const { return v.index() == 2; }
  const Arr& as_arr() const { return std::get<0>(v); }
  Arr& as_arr() { return std::get<0>(v); }
  i128 as_int() const { return std::get<1>(v); }
  double as_float() const { return std::get<2>(v); }

  // A strong array for any value: weak integers become int64 or uint64
  // one-element arrays ("Python integer {} too large to convert to a NumPy
  // integer" outside both), weak floats float64.
  Result<Arr> strong() const&;
  Result<Arr> strong() &&;
  // The value as an array of dtype t; with range_check a weak integer outside
  // t's range fails with "Python integer {} out of bounds for {}".
  Result<Arr> to(DType t, bool range_check) const&;
  Result<Arr> to(DType t, bool range_check) &&;
};

// NumPy's promotion of two strong dtypes.
DType promote(DType a, DType b);
// The dtype an operation on these operands runs in (weak scalars adopt the
// strong operands' type; all-weak operands are made strong first).
Result<DType> result_type(const Val& a, const Val& b);
Result<DType> result_type(const Val& a, const Val& b, const Val& c);

}  // namespace gorvex::ops::calc

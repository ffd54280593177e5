// Jv: one JSON value of the text formats' own reader.
//
// Numbers are 64-bit floats; an integer literal within the 64-bit range also
// keeps its exact value (`integer`), which a double cannot hold beyond 2^53.
// Objects keep their members in document
// order, duplicates included, and are searched linearly (the first member of
// a name wins), which is what the GeoJSON and TopoJSON readers rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kxvector::json {

struct Member;

struct Jv {
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0.0;
  // Set for a number written as an integer literal within the signed 64-bit
  // range (parsed) or made with from_integer; `number` is its nearest double.
  bool exact_integer = false;
  int64_t integer = 0;
  // A real written with its fraction ("2.0") so readers type it as a real.
  bool real = false;
  std::string string;
  std::vector<Jv> array;
  std::vector<Member> object;

  static Jv null() { return Jv{}; }
  static Jv from_bool(bool b) { Jv v; v.kind = Kind::Bool; v.boolean = b; return v; }
  static Jv from_number(double d) { Jv v; v.kind = Kind::Number; v.number = d; return v; }
  static Jv from_integer(int64_t i) {
    Jv v;
    v.kind = Kind::Number;
    v.number = static_cast<double>(i);
    v.exact_integer = true;
    v.integer = i;
    return v;
  }
  static Jv from_real(double d) {
    Jv v = from_number(d);
    v.real = true;
    return v;
  }
  static Jv from_string(std::string s) { Jv v; v.kind = Kind::String; v.string = std::move(s); return v; }
  static Jv empty_array() { Jv v; v.kind = Kind::Array; return v; }
  static Jv empty_object() { Jv v; v.kind = Kind::Object; return v; }

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Bool; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }

  // The first member of exactly this name (case-sensitive); null when the
  // value is no object or has no such member.
  const Jv* get(std::string_view name) const;
};

struct Member {
  std::string name;
  Jv value;
};

// A number that a 64-bit Integer field holds exactly: integral and
// -2^63 <= v < 2^63. Others (1e19, -1.5e300) make Float fields.
inline bool fits_int64(double v) {
  return v >= -9223372036854775808.0 && v < 9223372036854775808.0 && static_cast<double>(static_cast<int64_t>(v)) == v;
}

// The number as a 64-bit Integer field holds it: the literal's exact value,
// else the double when fits_int64; none for other numbers.
inline std::optional<int64_t> as_int64(const Jv& v) {
  if (v.exact_integer) return v.integer;
  if (fits_int64(v.number)) return static_cast<int64_t>(v.number);
  return std::nullopt;
}

inline const Jv* Jv::get(std::string_view name) const {
  if (kind != Kind::Object) return nullptr;
  for (const Member& m : object) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

}  // namespace kxvector::json

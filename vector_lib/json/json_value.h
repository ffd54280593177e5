// Jv: one JSON value of the text formats' own reader.
//
// Numbers are 64-bit floats; a number written as an integer literal within
// the 64-bit range also keeps its exact value, which a float cannot hold
// beyond 2^53. Objects keep their members in document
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
  std::optional<int64_t> integer;  // the literal's exact value, for integer literals that fit
  std::string string;
  std::vector<Jv> array;
  std::vector<Member> object;

  static Jv null() { return Jv{}; }
  static Jv from_bool(bool b) { Jv v; v.kind = Kind::Bool; v.boolean = b; return v; }
  static Jv from_number(double d, std::optional<int64_t> exact = std::nullopt) {
    Jv v;
    v.kind = Kind::Number;
    v.number = d;
    v.integer = exact;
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
// else the float when fits_int64; none for other numbers.
inline std::optional<int64_t> as_int64(const Jv& v) {
  if (v.integer) return v.integer;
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

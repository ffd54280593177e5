// JSON for the vector text drivers (GeoJSON, TopoJSON): a parsed document
// held as a flat tape, and the compact writer of the system's JSON text form.
//
// Why a tape: a FeatureCollection of a million points is tens of millions of
// values; one 16-byte node per value in one vector, with every string in one
// arena, costs a fraction of a node-per-allocation tree and is read back in
// document order without pointer chasing. The tokenizer is nlohmann-json's
// SAX parser; this file only records its events.
//
// Numbers keep the kind the text gave them: a non-negative integer up to
// 2^64 - 1, a negative integer down to -2^63, otherwise (a fraction, an
// exponent, or out of both ranges) a 64-bit float. Objects keep their members
// in document order, duplicates included; lookups take the first member of a
// name. Nesting of 128 or more arrays and objects is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "vector_lib/field.h"

namespace gorvex::drivers::json {

inline constexpr uint32_t kMaxDepth = 128;

enum class Kind : uint8_t { Null, False, True, Int, UInt, Float, String, Array, Object, Key };

struct Node {
  Kind kind = Kind::Null;
  // String and key: byte length. Array: element count. Object: member count.
  uint32_t len = 0;
  // Int/UInt/Float: the value's bits. String and key: arena offset.
  // Array and object: index of the first node after the container.
  uint64_t bits = 0;
};

class Doc;

// A value inside a document; cheap to copy, valid while the document lives.
class Value {
 public:
  Value() = default;
  Value(const Doc* doc, uint32_t index) : doc_(doc), index_(index) {}

  bool valid() const { return doc_ != nullptr; }
  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::False || kind() == Kind::True; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const { return is_integer() || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return kind() == Kind::True; }
  // Any number as a double (integers converted).
  double as_double() const;
  // An integer within the signed 64-bit range.
  std::optional<int64_t> as_int64() const;
  // The stored bits of a number (the value itself for Int and UInt).
  uint64_t raw_bits() const;
  std::string_view as_string() const;  // also the text of a key

  // Elements of an array or members of an object (count); 0 otherwise.
  uint32_t size() const;
  // The first member of an object with exactly this name; an invalid value
  // when absent or when this is no object.
  Value get(std::string_view name) const;
  // The array element at position i (linear walk); invalid when out of range.
  Value at(uint32_t i) const;

  // Iteration over array elements, or over object members (key, value).
  class Iter {
   public:
    Iter(const Doc* doc, uint32_t index) : doc_(doc), index_(index) {}
    bool operator!=(const Iter& o) const { return index_ != o.index_; }
    Iter& operator++();
    Value operator*() const { return Value(doc_, index_); }

   private:
    const Doc* doc_;
    uint32_t index_;
  };
  struct Range {
    Iter b, e;
    Iter begin() const { return b; }
    Iter end() const { return e; }
  };
  // Array elements; empty for anything else.
  Range elements() const;
  // Object members: each step yields the key; value_of(key) is the member's value.
  Range keys() const;
  static Value value_of(Value key) { return Value(key.doc_, key.index_ + 1); }

  uint32_t index() const { return index_; }
  // One past the value's last node.
  uint32_t end_index() const;

 private:
  const Doc* doc_ = nullptr;
  uint32_t index_ = 0;
};

class Doc {
 public:
  // Parses exactly one JSON value (white space around it allowed). The error
  // is the tokenizer's message, without any format prefix.
  static std::optional<Doc> parse(std::string_view text, std::string& error);
  // The same, also taking the words NaN and Infinity (in any letter case,
  // Infinity with a minus sign too) as numbers, as many GeoJSON writers put
  // non-finite floats.
  static std::optional<Doc> parse_with_non_finite(std::string_view text, std::string& error);

  Value root() const { return Value(this, 0); }
  const std::vector<Node>& nodes() const { return nodes_; }
  std::string_view text(const Node& n) const { return std::string_view(arena_).substr(n.bits, n.len); }

 private:
  friend class Builder;
  static std::optional<Doc> parse(std::string_view text, std::string& error,
                                  const std::vector<std::pair<uint64_t, double>>* words);
  std::vector<Node> nodes_;
  std::string arena_;
};

// --- writing ------------------------------------------------------------------

// A JSON string: '"' and '\\' escaped, control characters as \b, \t, \n, \f,
// \r or \u00xx (lower-case hex), everything else as UTF-8. Bytes that are not
// valid UTF-8 become U+FFFD so the output is always readable JSON.
void write_string(std::string& out, std::string_view text);
// An integer in decimal.
void write_int(std::string& out, int64_t v);
void write_uint(std::string& out, uint64_t v);
// A float in the shortest round-trip form (10.0, 1e+16, 1e-6); non-finite
// values give null.
void write_float(std::string& out, double v);
// The compact text of a parsed value, members in document order; with
// `non_finite_words`, non-finite floats as NaN, Infinity and -Infinity (the
// words parse_with_non_finite reads) rather than null.
void write_value(std::string& out, Value v, bool non_finite_words = false);
std::string compact_text(Value v, bool non_finite_words = false);

// An array: '[', each item written by `write(out, item)` with commas between,
// ']'.
template <class Items, class Write>
void write_array(std::string& out, const Items& items, Write&& write) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(out, item);
  }
  out.push_back(']');
}

// Whether a text parses as one JSON document (NaN and Infinity words
// allowed); when it does, its compact text is appended (numbers in the
// system's forms, non-finite ones as null).
bool append_parsed(std::string& out, std::string_view text);

// A field value as JSON: numbers and booleans as such, dates and text as
// strings, blobs as upper-case hex strings, null as null. Text of a JSON
// field that parses is embedded as its compact JSON text.
void write_field_value(std::string& out, const kxvector::FieldValue& v, kxvector::FieldType type);

// The field type a property value suggests, as the GeoJSON and TopoJSON
// readers type properties: none for null; booleans Boolean; integers within
// the signed 64-bit range Integer, other numbers Float; ISO dates Date, ISO
// date-times DateTime, other strings Text; arrays and objects Json.
std::optional<kxvector::FieldType> property_type(Value v);
// A field's type so far folded with one more value's: Integer and Float give
// Float, Date and DateTime give DateTime, any other mix Text; none (null)
// leaves the type as it was.
std::optional<kxvector::FieldType> fold_property_type(std::optional<kxvector::FieldType> so_far,
                                                      std::optional<kxvector::FieldType> next);

// A property value as a field of the inferred type: numbers and booleans of
// another kind become null (integers, floats) or text; dates keep their text;
// strings are text; arrays and objects their compact JSON text.
kxvector::FieldValue field_value(Value v, kxvector::FieldType type);

// Transparent hash for maps from property names, looked up by string_view.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace gorvex::drivers::json

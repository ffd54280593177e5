// Thrift compact protocol: the encoding of Parquet's footer and page headers.
//
// Reading builds a small generic tree (structs as field-id/value lists), which
// metadata.cpp maps onto typed structs; footers and page headers are small,
// so the tree costs little and keeps the wire format in one place. Every
// length and element count is checked against the bytes that remain before
// anything is allocated, and nesting is capped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/parquet/error.h"

namespace kxbase::parquet::thrift {

enum class Type : uint8_t { Stop = 0, True = 1, False = 2, Byte = 3, I16 = 4, I32 = 5, I64 = 6, Double = 7,
                            Binary = 8, List = 9, Set = 10, Map = 11, Struct = 12 };

// Deeper nesting than any Parquet structure needs; a hostile footer cannot
// recurse past it.
inline constexpr int kMaxDepth = 64;

struct Value {
  Type type = Type::Stop;
  int64_t i = 0;        // integers and booleans (1 true)
  double d = 0;
  std::string bin;      // Binary
  std::vector<Value> list;                     // List/Set elements; Map: key, value, key, value...
  std::vector<std::pair<int16_t, Value>> fields;  // Struct

  // The struct member with this field id; nullptr when absent.
  const Value* field(int16_t id) const;
  int64_t int_or(int16_t id, int64_t fallback) const;
  bool has(int16_t id) const { return field(id) != nullptr; }
};

// Reads one struct from `data`; `consumed` receives the bytes it took.
Result<Value> read_struct(std::span<const uint8_t> data, size_t* consumed);

// Writes structs field by field. Field ids within one struct must rise.
class Writer {
 public:
  void begin_struct();
  void end_struct();  // writes the stop byte
  void field_i32(int16_t id, int32_t v) { header(id, Type::I32); varint(zigzag(v)); }
  void field_i64(int16_t id, int64_t v) { header(id, Type::I64); varint(zigzag(v)); }
  void field_byte(int16_t id, int8_t v) { header(id, Type::Byte); out_.push_back(static_cast<uint8_t>(v)); }
  void field_bool(int16_t id, bool v) { header(id, v ? Type::True : Type::False); }
  void field_binary(int16_t id, std::string_view v) { header(id, Type::Binary); binary(v); }
  // A struct-valued field: follow with the members and end_struct().
  void field_struct(int16_t id) { header(id, Type::Struct); begin_nested(); }
  // A list-valued field of n elements; follow with the elements.
  void field_list(int16_t id, Type element, size_t n) { header(id, Type::List); list_header(element, n); }
  // List elements.
  void element_i32(int32_t v) { varint(zigzag(v)); }
  void element_binary(std::string_view v) { binary(v); }
  void element_struct() { begin_nested(); }

  std::vector<uint8_t>& bytes() { return out_; }

 private:
  static uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
  void varint(uint64_t v);
  void header(int16_t id, Type t);
  void binary(std::string_view v);
  void list_header(Type element, size_t n);
  void begin_nested() { last_.push_back(0); }

  std::vector<uint8_t> out_;
  std::vector<int16_t> last_;  // last field id per open struct
};

}  // namespace kxbase::parquet::thrift

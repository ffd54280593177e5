// Arrow data types, fields and schemas.
//
// A DataType is immutable and shared by reference count (TypePtr); nested
// types hold their children as Fields. The set of types is the one the Arrow
// C data interface can describe, so every array a producer hands over has a
// type here; which of them a conversion reads is the conversion's business.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gorvex::arrow {

enum class TypeId : uint8_t {
  Null, Boolean,
  Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
  Float16, Float32, Float64,
  Decimal32, Decimal64, Decimal128, Decimal256,
  Date32, Date64, Time32, Time64, Timestamp, Duration,
  IntervalMonths, IntervalDayTime, IntervalMonthDayNano,
  Binary, LargeBinary, BinaryView, FixedSizeBinary, Utf8, LargeUtf8, Utf8View,
  List, LargeList, ListView, LargeListView, FixedSizeList, Struct, Map,
  SparseUnion, DenseUnion, Dictionary, RunEndEncoded,
};

enum class TimeUnit : uint8_t { Second, Milli, Micro, Nano };

struct DataType;
using TypePtr = std::shared_ptr<const DataType>;

// Key/value pairs in their order; keys may repeat (the C interface allows it).
using Metadata = std::vector<std::pair<std::string, std::string>>;

// The value of the first entry with exactly this key; none when absent.
const std::string* find_metadata(const Metadata& m, std::string_view key);

struct Field {
  std::string name;
  TypePtr type;
  bool nullable = true;
  Metadata metadata;

  Field() = default;
  Field(std::string n, TypePtr t, bool null_ok = true, Metadata md = {})
      : name(std::move(n)), type(std::move(t)), nullable(null_ok), metadata(std::move(md)) {}
};

struct DataType {
  TypeId id = TypeId::Null;
  TimeUnit unit = TimeUnit::Milli;  // Time32, Time64, Timestamp, Duration
  std::string timezone;             // Timestamp; empty: no time zone
  int32_t width = 0;                // FixedSizeBinary bytes; FixedSizeList entries per list
  int32_t precision = 0;            // decimals
  int32_t scale = 0;                // decimals; may be negative
  bool flag = false;                // Map: keys sorted; Dictionary: ordered
  std::vector<int8_t> type_codes;   // unions: the type code of each child
  // List levels: one child (the item field); Struct: its members; Map: one
  // child, the entries struct of key and value; unions: their members;
  // RunEndEncoded: run ends, then values.
  std::vector<Field> children;
  TypePtr index_type;  // Dictionary: the integer type of the indices
  TypePtr value_type;  // Dictionary: the type of the dictionary's values

  // Display text, as messages and reprs show it ("int64", "list<item: double>").
  std::string to_string() const;
};

bool is_integer(TypeId id);
bool is_signed_integer(TypeId id);
// Bytes of one value of a fixed-width type (bits for Boolean: 0); 0 for others.
int byte_width(const DataType& t);

// Factories of the types this system writes and tests build.
TypePtr null_type();
TypePtr boolean();
TypePtr int8();
TypePtr int16();
TypePtr int32();
TypePtr int64();
TypePtr uint8();
TypePtr uint32();
TypePtr uint64();
TypePtr float32();
TypePtr float64();
TypePtr utf8();
TypePtr large_utf8();
TypePtr binary();
TypePtr large_binary();
TypePtr date32();
TypePtr date64();
TypePtr timestamp(TimeUnit unit, std::string timezone = {});
TypePtr fixed_size_binary(int32_t width);
TypePtr list(Field item);
TypePtr large_list(Field item);
TypePtr fixed_size_list(Field item, int32_t size);
TypePtr struct_(std::vector<Field> fields);
TypePtr map(Field key, Field value, bool keys_sorted = false);
TypePtr dictionary(TypePtr index_type, TypePtr value_type, bool ordered = false);
TypePtr decimal128(int32_t precision, int32_t scale);
TypePtr decimal256(int32_t precision, int32_t scale);
// Any other type: a bare type of that id (callers fill in the parameters).
std::shared_ptr<DataType> make_type(TypeId id);

struct Schema {
  std::vector<Field> fields;
  Metadata metadata;
};
using SchemaPtr = std::shared_ptr<const Schema>;

}  // namespace gorvex::arrow

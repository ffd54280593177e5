#include "core/arrow/type.h"

namespace gorvex::arrow {

const std::string* find_metadata(const Metadata& m, std::string_view key) {
  for (const auto& [k, v] : m) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

const char* unit_text(TimeUnit u) {
  switch (u) {
    case TimeUnit::Second: return "s";
    case TimeUnit::Milli: return "ms";
    case TimeUnit::Micro: return "us";
    case TimeUnit::Nano: return "ns";
  }
  return "?";
}

std::string field_text(const Field& f) { return f.name + ": " + (f.type ? f.type->to_string() : "?"); }

std::string children_text(const std::vector<Field>& children) {
  std::string s;
  for (size_t i = 0; i < children.size(); ++i) {
    if (i) s += ", ";
    s += field_text(children[i]);
  }
  return s;
}

std::string child_text(const DataType& t) { return t.children.empty() ? "?" : field_text(t.children[0]); }

}  // namespace

std::string DataType::to_string() const {
  switch (id) {
    case TypeId::Null: return "null";
    case TypeId::Boolean: return "bool";
    case TypeId::Int8: return "int8";
    case TypeId::UInt8: return "uint8";
    case TypeId::Int16: return "int16";
    case TypeId::UInt16: return "uint16";
    case TypeId::Int32: return "int32";
    case TypeId::UInt32: return "uint32";
    case TypeId::Int64: return "int64";
    case TypeId::UInt64: return "uint64";
    case TypeId::Float16: return "halffloat";
    case TypeId::Float32: return "float";
    case TypeId::Float64: return "double";
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: {
      const char* name = id == TypeId::Decimal32 ? "decimal32" : id == TypeId::Decimal64 ? "decimal64"
                         : id == TypeId::Decimal128 ? "decimal128" : "decimal256";
      return std::string(name) + "(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
    }
    case TypeId::Date32: return "date32[day]";
    case TypeId::Date64: return "date64[ms]";
    case TypeId::Time32: return std::string("time32[") + unit_text(unit) + "]";
    case TypeId::Time64: return std::string("time64[") + unit_text(unit) + "]";
    case TypeId::Timestamp:
      return std::string("timestamp[") + unit_text(unit) + (timezone.empty() ? "" : ", tz=" + timezone) + "]";
    case TypeId::Duration: return std::string("duration[") + unit_text(unit) + "]";
    case TypeId::IntervalMonths: return "month_interval";
    case TypeId::IntervalDayTime: return "day_time_interval";
    case TypeId::IntervalMonthDayNano: return "month_day_nano_interval";
    case TypeId::Binary: return "binary";
    case TypeId::LargeBinary: return "large_binary";
    case TypeId::BinaryView: return "binary_view";
    case TypeId::FixedSizeBinary: return "fixed_size_binary[" + std::to_string(width) + "]";
    case TypeId::Utf8: return "string";
    case TypeId::LargeUtf8: return "large_string";
    case TypeId::Utf8View: return "string_view";
    case TypeId::List: return "list<" + child_text(*this) + ">";
    case TypeId::LargeList: return "large_list<" + child_text(*this) + ">";
    case TypeId::ListView: return "list_view<" + child_text(*this) + ">";
    case TypeId::LargeListView: return "large_list_view<" + child_text(*this) + ">";
    case TypeId::FixedSizeList: return "fixed_size_list<" + child_text(*this) + ">[" + std::to_string(width) + "]";
    case TypeId::Struct: return "struct<" + children_text(children) + ">";
    case TypeId::Map: {
      const DataType* entries = children.empty() ? nullptr : children[0].type.get();
      if (!entries || entries->children.size() != 2) return "map<?>";
      return "map<" + entries->children[0].type->to_string() + ", " + entries->children[1].type->to_string() + ">";
    }
    case TypeId::SparseUnion: return "sparse_union<" + children_text(children) + ">";
    case TypeId::DenseUnion: return "dense_union<" + children_text(children) + ">";
    case TypeId::Dictionary:
      return "dictionary<values=" + (value_type ? value_type->to_string() : "?") +
             ", indices=" + (index_type ? index_type->to_string() : "?") + ", ordered=" + (flag ? "1" : "0") + ">";
    case TypeId::RunEndEncoded: return "run_end_encoded<" + children_text(children) + ">";
  }
  return "?";
}

bool is_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::UInt64; }

bool is_signed_integer(TypeId id) {
  return id == TypeId::Int8 || id == TypeId::Int16 || id == TypeId::Int32 || id == TypeId::Int64;
}

int byte_width(const DataType& t) {
  switch (t.id) {
    case TypeId::Int8: case TypeId::UInt8: return 1;
    case TypeId::Int16: case TypeId::UInt16: case TypeId::Float16: return 2;
    case TypeId::Int32: case TypeId::UInt32: case TypeId::Float32: case TypeId::Date32:
    case TypeId::Time32: case TypeId::Decimal32: case TypeId::IntervalMonths: return 4;
    case TypeId::Int64: case TypeId::UInt64: case TypeId::Float64: case TypeId::Date64:
    case TypeId::Time64: case TypeId::Timestamp: case TypeId::Duration: case TypeId::Decimal64:
    case TypeId::IntervalDayTime: return 8;
    case TypeId::Decimal128: case TypeId::IntervalMonthDayNano: return 16;
    case TypeId::Decimal256: return 32;
    case TypeId::FixedSizeBinary: return t.width;
    default: return 0;
  }
}

std::shared_ptr<DataType> make_type(TypeId id) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  return t;
}

namespace {
TypePtr shared_simple(TypeId id) { return make_type(id); }
}  // namespace

#define GX_SIMPLE_TYPE(fn, ID)                         \
  TypePtr fn() {                                       \
    static const TypePtr t = shared_simple(TypeId::ID); \
    return t;                                          \
  }
GX_SIMPLE_TYPE(null_type, Null)
GX_SIMPLE_TYPE(boolean, Boolean)
GX_SIMPLE_TYPE(int8, Int8)
GX_SIMPLE_TYPE(int16, Int16)
GX_SIMPLE_TYPE(int32, Int32)
GX_SIMPLE_TYPE(int64, Int64)
GX_SIMPLE_TYPE(uint8, UInt8)
GX_SIMPLE_TYPE(uint32, UInt32)
GX_SIMPLE_TYPE(uint64, UInt64)
GX_SIMPLE_TYPE(float32, Float32)
GX_SIMPLE_TYPE(float64, Float64)
GX_SIMPLE_TYPE(utf8, Utf8)
GX_SIMPLE_TYPE(large_utf8, LargeUtf8)
GX_SIMPLE_TYPE(binary, Binary)
GX_SIMPLE_TYPE(large_binary, LargeBinary)
GX_SIMPLE_TYPE(date32, Date32)
GX_SIMPLE_TYPE(date64, Date64)
#undef GX_SIMPLE_TYPE

TypePtr timestamp(TimeUnit unit, std::string timezone) {
  auto t = make_type(TypeId::Timestamp);
  t->unit = unit;
  t->timezone = std::move(timezone);
  return t;
}

TypePtr fixed_size_binary(int32_t width) {
  auto t = make_type(TypeId::FixedSizeBinary);
  t->width = width;
  return t;
}

TypePtr list(Field item) {
  auto t = make_type(TypeId::List);
  t->children.push_back(std::move(item));
  return t;
}

TypePtr large_list(Field item) {
  auto t = make_type(TypeId::LargeList);
  t->children.push_back(std::move(item));
  return t;
}

TypePtr fixed_size_list(Field item, int32_t size) {
  auto t = make_type(TypeId::FixedSizeList);
  t->children.push_back(std::move(item));
  t->width = size;
  return t;
}

TypePtr struct_(std::vector<Field> fields) {
  auto t = make_type(TypeId::Struct);
  t->children = std::move(fields);
  return t;
}

TypePtr map(Field key, Field value, bool keys_sorted) {
  auto t = make_type(TypeId::Map);
  key.nullable = false;
  t->children.emplace_back("entries", struct_({std::move(key), std::move(value)}), false);
  t->flag = keys_sorted;
  return t;
}

TypePtr dictionary(TypePtr index_type, TypePtr value_type, bool ordered) {
  auto t = make_type(TypeId::Dictionary);
  t->index_type = std::move(index_type);
  t->value_type = std::move(value_type);
  t->flag = ordered;
  return t;
}

TypePtr decimal128(int32_t precision, int32_t scale) {
  auto t = make_type(TypeId::Decimal128);
  t->precision = precision;
  t->scale = scale;
  return t;
}

TypePtr decimal256(int32_t precision, int32_t scale) {
  auto t = make_type(TypeId::Decimal256);
  t->precision = precision;
  t->scale = scale;
  return t;
}

}  // namespace gorvex::arrow

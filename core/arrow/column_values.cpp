#include "core/arrow/column_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/dates.h"
#include "base/number_format.h"
#include "core/arrow/utf8.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/projjson/projjson.h"

namespace gorvex::geoparquet {

using arrow::ArrayData;
using arrow::DataType;
using arrow::TypeId;
using kxvector::FieldType;
using kxvector::FieldValue;

FieldType field_type_of(const DataType& t) {
  switch (t.id) {
    case TypeId::Boolean: return FieldType::Boolean;
    case TypeId::Int8: case TypeId::Int16: case TypeId::Int32: case TypeId::Int64:
    case TypeId::UInt8: case TypeId::UInt16: case TypeId::UInt32: return FieldType::Integer;
    // UInt64 reaches 2^64 - 1, past every 64-bit Integer and exact Float: its
    // values are kept as decimal text. Times of day are "HH:MM:SS[.fff]" text.
    case TypeId::UInt64: case TypeId::Time32: case TypeId::Time64: return FieldType::Text;
    case TypeId::Float16: case TypeId::Float32: case TypeId::Float64:
    case TypeId::Decimal128: case TypeId::Decimal256: return FieldType::Float;
    case TypeId::Timestamp: return FieldType::DateTime;
    case TypeId::Date32: case TypeId::Date64: return FieldType::Date;
    case TypeId::Binary: case TypeId::FixedSizeBinary: case TypeId::LargeBinary: case TypeId::BinaryView:
      return FieldType::Blob;
    case TypeId::List: case TypeId::ListView: case TypeId::FixedSizeList: case TypeId::LargeList:
    case TypeId::LargeListView: case TypeId::Map: return FieldType::Json;
    case TypeId::Dictionary: return t.value_type->id == TypeId::Struct ? FieldType::Text : field_type_of(*t.value_type);
    case TypeId::RunEndEncoded: return t.children.size() == 2 ? field_type_of(*t.children[1].type) : FieldType::Text;
    default: return FieldType::Text;
  }
}

void add_columns(kxvector::Layer& layer, std::vector<Column>& columns, std::vector<size_t> path,
                 const std::string& name, const DataType& type) {
  if (type.id == TypeId::Struct) {
    for (size_t i = 0; i < type.children.size(); ++i) {
      std::vector<size_t> child_path = path;
      child_path.push_back(i);
      add_columns(layer, columns, std::move(child_path), name + "." + type.children[i].name, *type.children[i].type);
    }
    return;
  }
  const FieldType ft = field_type_of(type);
  layer.add_field(kxvector::FieldDef(name, ft, 0, 0, true));
  columns.push_back(Column{std::move(path), ft});
}

namespace {

// The child with the struct's null entries made null too: a member of a null
// struct has no value, whatever its own slot holds.
arrow::Array with_parent_nulls(const arrow::Array& child, const ArrayData& parent) {
  const TypeId id = child->id();
  if (id == TypeId::Null || id == TypeId::SparseUnion || id == TypeId::DenseUnion || id == TypeId::RunEndEncoded)
    return child;
  const int64_t begin = child->offset, n = child->length;
  std::vector<uint8_t> bits(static_cast<size_t>((begin + n + 7) / 8), 0);
  int64_t nulls = 0;
  for (int64_t j = 0; j < n; ++j) {
    if (parent.is_valid(j) && child->is_valid(j)) bits[static_cast<size_t>((begin + j) >> 3)] |= static_cast<uint8_t>(1u << ((begin + j) & 7));
    else ++nulls;
  }
  auto out = std::make_shared<ArrayData>(*child);
  out->buffers[0] = arrow::Buffer::from_vector(std::move(bits));
  out->null_count = nulls;
  return out;
}

}  // namespace

arrow::Array nested(const arrow::RecordBatch& batch, const std::vector<size_t>& path) {
  arrow::Array a = batch.columns[path[0]];
  for (size_t i = 1; i < path.size(); ++i) {
    arrow::Array child = arrow::struct_field(*a, path[i]);
    if (a->null_count != 0 && !a->buffers.empty() && a->buffers[0]) child = with_parent_nulls(child, *a);
    a = std::move(child);
  }
  return a;
}

namespace {

double half_to_double(uint16_t h) {
  const int sign = h >> 15, exp = (h >> 10) & 0x1F, frac = h & 0x3FF;
  double v;
  if (exp == 0) v = std::ldexp(frac, -24);
  else if (exp == 31) v = frac ? NAN : INFINITY;
  else v = std::ldexp(frac + 1024, exp - 25);
  return sign ? -v : v;
}

Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

int64_t to_millis(int64_t v, arrow::TimeUnit u) {
  switch (u) {
    case arrow::TimeUnit::Second: return v * 1000;
    case arrow::TimeUnit::Milli: return v;
    case arrow::TimeUnit::Micro: return v >= 0 ? v / 1000 : -((-(v + 1)) / 1000) - 1;
    case arrow::TimeUnit::Nano: return v >= 0 ? v / 1'000'000 : -((-(v + 1)) / 1'000'000) - 1;
  }
  return v;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Decimal text of a little-endian two's-complement integer of `words` 64-bit words.
std::string big_decimal_text(const uint8_t* p, int words) {
  std::vector<uint64_t> w(static_cast<size_t>(words));
  std::memcpy(w.data(), p, static_cast<size_t>(words) * 8);
  const bool negative = (w.back() >> 63) != 0;
  if (negative) {  // magnitude = ~w + 1
    unsigned carry = 1;
    for (auto& x : w) {
      x = ~x;
      const uint64_t before = x;
      x += carry;
      carry = (carry && x < before) ? 1 : 0;
    }
  }
  std::string digits;
  auto is_zero = [&w] { return std::all_of(w.begin(), w.end(), [](uint64_t x) { return x == 0; }); };
  do {
    unsigned __int128 rem = 0;
    for (size_t i = w.size(); i-- > 0;) {
      const unsigned __int128 cur = (rem << 64) | w[i];
      w[i] = static_cast<uint64_t>(cur / 10);
      rem = cur % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rem)));
  } while (!is_zero());
  if (negative) digits.insert(digits.begin(), '-');
  return digits;
}

Json decimal_json(const ArrayData& a, int64_t row) {
  const int32_t scale = a.type->scale;
  double v;
  if (a.id() == TypeId::Decimal128) {
    __int128 x;
    std::memcpy(&x, a.values_data() + static_cast<size_t>(a.offset + row) * 16, 16);
    v = static_cast<double>(x);
  } else {
    const std::string text = big_decimal_text(a.values_data() + static_cast<size_t>(a.offset + row) * 32, 4);
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
  }
  v = v / std::pow(10.0, static_cast<double>(scale));
  return finite_or_null(v);
}

int64_t dictionary_index(const ArrayData& a, int64_t row) {
  switch (a.type->index_type->id) {
    case TypeId::Int8: return a.value<int8_t>(row);
    case TypeId::UInt8: return a.value<uint8_t>(row);
    case TypeId::Int16: return a.value<int16_t>(row);
    case TypeId::UInt16: return a.value<uint16_t>(row);
    case TypeId::Int32: return a.value<int32_t>(row);
    case TypeId::UInt32: return a.value<uint32_t>(row);
    case TypeId::Int64: return a.value<int64_t>(row);
    default: return static_cast<int64_t>(a.value<uint64_t>(row));
  }
}

std::string hex_upper(std::string_view b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(b.size() * 2);
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void write_json(std::string& out, const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(j.get<int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<uint64_t>()); break;
    case Json::value_t::number_float: out += kxbase::format_shortest_json(j.get<double>()); break;
    case Json::value_t::string: {
      out += '"';
      for (unsigned char c : j.get_ref<const std::string&>()) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          default:
            if (c < 0x20) {
              char buf[8];
              std::snprintf(buf, sizeof buf, "\\u%04x", c);
              out += buf;
            } else {
              out += static_cast<char>(c);
            }
        }
      }
      out += '"';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : j) {
        if (!first) out += ',';
        first = false;
        write_json(out, e);
      }
      out += ']';
      break;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out += ',';
        first = false;
        write_json(out, Json(it.key()));
        out += ':';
        write_json(out, it.value());
      }
      out += '}';
      break;
    }
    default: out += "null"; break;
  }
}

}  // namespace

// An ISO 8601 duration text of months, days and a count of 1/per seconds,
// each part with its own sign as Arrow keeps them: "P1M2DT3.5S", "PT-0.25S",
// "PT0S". Durations and intervals keep their values as this text.
static std::string iso_duration(int64_t months, int64_t days, int64_t count, int64_t per) {
  std::string out = "P";
  if (months) out += std::to_string(months) + "M";
  if (days) out += std::to_string(days) + "D";
  if (count || (!months && !days)) {
    out += "T";
    const bool negative = count < 0;
    const uint64_t mag = negative ? uint64_t(0) - uint64_t(count) : uint64_t(count);
    const uint64_t p = uint64_t(per);
    std::string secs = std::to_string(mag / p);
    if (const uint64_t frac = mag % p) {
      std::string digits = std::to_string(frac);
      digits.insert(digits.begin(), std::to_string(p).size() - 1 - digits.size(), '0');
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      secs += "." + digits;
    }
    out += (negative ? "-" : "") + secs + "S";
  }
  return out;
}

std::string compact_json(const Json& j) {
  std::string out;
  write_json(out, j);
  return out;
}

Json json_value(const ArrayData& a, int64_t row) {
  if (a.is_null(row)) return nullptr;
  switch (a.id()) {
    case TypeId::Boolean: return arrow::bit(a.values_data(), a.offset + row);
    case TypeId::Int8: return a.value<int8_t>(row);
    case TypeId::Int16: return a.value<int16_t>(row);
    case TypeId::Int32: return a.value<int32_t>(row);
    case TypeId::Int64: return a.value<int64_t>(row);
    case TypeId::UInt8: return a.value<uint8_t>(row);
    case TypeId::UInt16: return a.value<uint16_t>(row);
    case TypeId::UInt32: return a.value<uint32_t>(row);
    case TypeId::UInt64: return a.value<uint64_t>(row);
    case TypeId::Float16: return finite_or_null(half_to_double(a.value<uint16_t>(row)));
    case TypeId::Float32: return finite_or_null(a.value<float>(row));
    case TypeId::Float64: return finite_or_null(a.value<double>(row));
    case TypeId::Timestamp:
      return kxbase::dates::format_datetime(to_millis(a.value<int64_t>(row), a.type->unit),
                                            !a.type->timezone.empty());
    case TypeId::Time32:
      return kxbase::dates::format_time(a.value<int32_t>(row), a.type->unit == arrow::TimeUnit::Second ? 1 : 1000);
    case TypeId::Time64:
      return kxbase::dates::format_time(a.value<int64_t>(row),
                                        a.type->unit == arrow::TimeUnit::Micro ? 1'000'000 : 1'000'000'000);
    case TypeId::Date32: return kxbase::dates::format_date(a.value<int32_t>(row));
    case TypeId::Date64: return kxbase::dates::format_date(floor_div(a.value<int64_t>(row), 86'400'000));
    case TypeId::Binary: case TypeId::FixedSizeBinary: case TypeId::LargeBinary: case TypeId::BinaryView:
      return hex_upper(a.bytes(row));
    case TypeId::Utf8: case TypeId::LargeUtf8: case TypeId::Utf8View: return arrow::utf8_text(a.bytes(row));
    case TypeId::List: case TypeId::FixedSizeList: case TypeId::LargeList: case TypeId::ListView:
    case TypeId::LargeListView: {
      const auto [b, e] = a.list_range(row);
      Json out = Json::array();
      for (int64_t k = b; k < e; ++k) out.push_back(json_value(*a.children[0], k));
      return out;
    }
    case TypeId::Struct: {
      Json out = Json::object();
      for (size_t k = 0; k < a.children.size(); ++k)
        out[a.type->children[k].name] = json_value(*a.children[k], a.offset + row);
      return out;
    }
    case TypeId::Map: {
      const auto [b, e] = a.list_range(row);
      const ArrayData& entries = *a.children[0];
      Json out = Json::object();
      for (int64_t k = b; k < e; ++k) {
        const Json key = json_value(*entries.children[0], entries.offset + k);
        const std::string name = key.is_string() ? key.get<std::string>() : compact_json(key);
        out[name] = json_value(*entries.children[1], entries.offset + k);
      }
      return out;
    }
    case TypeId::Dictionary: return json_value(*a.dictionary, dictionary_index(a, row));
    case TypeId::SparseUnion: case TypeId::DenseUnion: {
      // The member the type id names, at the same entry (sparse) or at the
      // entry's offset (dense); the import checked both.
      const int64_t j = a.offset + row;
      const int8_t code = arrow::load<int8_t>(a.buffers[0].data(), j);
      const auto& codes = a.type->type_codes;
      const size_t k = size_t(std::find(codes.begin(), codes.end(), code) - codes.begin());
      if (k >= a.children.size()) return nullptr;
      const bool dense = a.id() == TypeId::DenseUnion;
      return json_value(*a.children[k], dense ? arrow::load<int32_t>(a.buffers[1].data(), j) : j);
    }
    case TypeId::RunEndEncoded: {
      // The value of the first run that ends after the entry.
      const ArrayData& ends = *a.children[0];
      const auto end_at = [&](int64_t i) -> int64_t {
        return ends.id() == TypeId::Int16 ? ends.value<int16_t>(i)
               : ends.id() == TypeId::Int32 ? ends.value<int32_t>(i) : ends.value<int64_t>(i);
      };
      int64_t lo = 0, hi = ends.length;
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (end_at(mid) > a.offset + row) hi = mid;
        else lo = mid + 1;
      }
      if (lo >= a.children[1]->length) return nullptr;
      return json_value(*a.children[1], lo);
    }
    case TypeId::Decimal128: case TypeId::Decimal256: return decimal_json(a, row);
    case TypeId::Duration: {
      const int64_t per = a.type->unit == arrow::TimeUnit::Second ? 1
                          : a.type->unit == arrow::TimeUnit::Milli ? 1000
                          : a.type->unit == arrow::TimeUnit::Micro ? 1'000'000 : 1'000'000'000;
      return iso_duration(0, 0, a.value<int64_t>(row), per);
    }
    case TypeId::IntervalMonths: return iso_duration(a.value<int32_t>(row), 0, 0, 1);
    case TypeId::IntervalDayTime: {
      const int64_t j = a.offset + row;
      return iso_duration(0, arrow::load<int32_t>(a.values_data(), 2 * j),
                          arrow::load<int32_t>(a.values_data(), 2 * j + 1), 1000);
    }
    case TypeId::IntervalMonthDayNano: {
      const uint8_t* p = a.values_data() + static_cast<size_t>(a.offset + row) * 16;
      return iso_duration(arrow::load<int32_t>(p, 0), arrow::load<int32_t>(p, 1), arrow::load<int64_t>(p + 8, 0),
                          1'000'000'000);
    }
    default: return nullptr;
  }
}

double float_value(const ArrayData& a, int64_t row) {
  const Json j = json_value(a, row);
  if (j.is_number_float()) return j.get<double>();
  if (j.is_number_unsigned()) return static_cast<double>(j.get<uint64_t>());
  if (j.is_number_integer()) return static_cast<double>(j.get<int64_t>());
  return NAN;
}

namespace {

FieldValue from_json(const Json& j, FieldType type) {
  if (j.is_null()) return FieldValue::null();
  switch (type) {
    case FieldType::Integer:
      // Past 2^63 - 1 no Integer holds the value (UInt64 columns are Text).
      if (j.is_number_unsigned())
        return j.get<uint64_t>() <= uint64_t(INT64_MAX) ? FieldValue::integer(int64_t(j.get<uint64_t>()))
                                                        : FieldValue::null();
      if (j.is_number_integer()) return FieldValue::integer(j.get<int64_t>());
      return FieldValue::null();
    case FieldType::Float:
      if (j.is_number_float()) return FieldValue::real(j.get<double>());
      if (j.is_number_unsigned()) return FieldValue::real(static_cast<double>(j.get<uint64_t>()));
      if (j.is_number_integer()) return FieldValue::real(static_cast<double>(j.get<int64_t>()));
      return FieldValue::null();
    case FieldType::Boolean:
      return j.is_boolean() ? FieldValue::boolean(j.get<bool>()) : FieldValue::null();
    case FieldType::Date:
      if (j.is_string()) return FieldValue::date(j.get<std::string>());
      break;
    case FieldType::DateTime:
      if (j.is_string()) return FieldValue::date_time(j.get<std::string>());
      break;
    default: break;
  }
  return FieldValue::text(j.is_string() ? j.get<std::string>() : compact_json(j));
}

}  // namespace

FieldValue value(const ArrayData& a, int64_t row, FieldType type) {
  if (a.is_null(row)) return FieldValue::null();
  const TypeId id = a.id();
  if (type == FieldType::Blob) {
    if (id == TypeId::Binary || id == TypeId::LargeBinary || id == TypeId::FixedSizeBinary || id == TypeId::BinaryView) {
      const std::string_view b = a.bytes(row);
      return FieldValue::blob(kxvector::Blob(b.begin(), b.end()));
    }
    return FieldValue::null();
  }
  // The common cells directly; each gives what the JSON route gives.
  switch (id) {
    case TypeId::Int64: case TypeId::Int32: case TypeId::Int16: case TypeId::Int8: {
      const int64_t v = id == TypeId::Int64 ? a.value<int64_t>(row) : id == TypeId::Int32 ? a.value<int32_t>(row)
                        : id == TypeId::Int16 ? a.value<int16_t>(row) : a.value<int8_t>(row);
      if (type == FieldType::Integer) return FieldValue::integer(v);
      if (type == FieldType::Float) return FieldValue::real(static_cast<double>(v));
      if (type == FieldType::Boolean) return FieldValue::null();
      return FieldValue::text(std::to_string(v));
    }
    case TypeId::Float64: case TypeId::Float32: case TypeId::Float16: {
      // Infinities and NaN are values like any other in a Float field: only
      // the validity bitmap makes a null (pyarrow's to_pylist keeps them).
      const double v = id == TypeId::Float64   ? a.value<double>(row)
                       : id == TypeId::Float32 ? static_cast<double>(a.value<float>(row))
                                               : half_to_double(a.value<uint16_t>(row));
      if (type == FieldType::Float) return FieldValue::real(v);
      if (!std::isfinite(v)) return FieldValue::null();
      if (type == FieldType::Integer || type == FieldType::Boolean) return FieldValue::null();
      return FieldValue::text(kxbase::format_shortest_json(v));
    }
    case TypeId::Utf8: case TypeId::LargeUtf8: case TypeId::Utf8View: {
      if (type == FieldType::Integer || type == FieldType::Float || type == FieldType::Boolean)
        return FieldValue::null();
      std::string s = arrow::utf8_text(a.bytes(row));
      if (type == FieldType::Date) return FieldValue::date(std::move(s));
      if (type == FieldType::DateTime) return FieldValue::date_time(std::move(s));
      return FieldValue::text(std::move(s));
    }
    case TypeId::Date32: case TypeId::Timestamp: {
      // The text json_value gives, taken as from_json takes a string.
      if (type == FieldType::Integer || type == FieldType::Float || type == FieldType::Boolean)
        return FieldValue::null();
      std::string s = id == TypeId::Date32 ? kxbase::dates::format_date(a.value<int32_t>(row))
                                           : kxbase::dates::format_datetime(to_millis(a.value<int64_t>(row), a.type->unit),
                                                                            !a.type->timezone.empty());
      if (type == FieldType::Date) return FieldValue::date(std::move(s));
      if (type == FieldType::DateTime) return FieldValue::date_time(std::move(s));
      return FieldValue::text(std::move(s));
    }
    case TypeId::Dictionary:
      return value(*a.dictionary, dictionary_index(a, row), type);
    default: break;
  }
  return from_json(json_value(a, row), type);
}

bool appends_directly(const ArrayData& a, FieldType type) {
  switch (a.id()) {
    case TypeId::Int64: case TypeId::Int32: case TypeId::Int16: case TypeId::Int8: return type == FieldType::Integer;
    case TypeId::Float64: return type == FieldType::Float;
    case TypeId::Utf8: case TypeId::LargeUtf8: case TypeId::Utf8View: case TypeId::Date32:
      return type == FieldType::Text || type == FieldType::Date || type == FieldType::DateTime;
    default: return false;
  }
}

namespace {

// 0000-01-01 and 9999-12-31 as days since 1970-01-01.
constexpr int32_t kFirstDay = kxbase::dates::kFirstPlainDay, kLastDay = kxbase::dates::kLastPlainDay;

// Date texts of a column, made a month at a time: the "YYYY-MM-" of the
// last day written is kept with its month's first day and length, and days
// in that month take only their day digits. Dates of a column are mostly
// near one another; any other day is computed whole. Days from kFirstDay
// to kLastDay only: their texts are the plain ten bytes.
class DateTexts {
 public:
  void write(int32_t day, char* out) {
    const int64_t into = int64_t{day} - first_;
    if (into >= 0 && into < length_) {
      const int d = static_cast<int>(into) + 1;
      std::memcpy(out, prefix_, 8);
      out[8] = static_cast<char>('0' + d / 10);
      out[9] = static_cast<char>('0' + d % 10);
      return;
    }
    kxbase::dates::write_plain_date(day, out);
    std::memcpy(prefix_, out, 8);
    const auto digit = [&](int i) { return out[i] - '0'; };
    const int y = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3), m = digit(5) * 10 + digit(6);
    length_ = kxbase::dates::days_in_month(y, m);
    first_ = int64_t{day} - (digit(8) * 10 + digit(9) - 1);
  }

 private:
  char prefix_[8] = {};
  int64_t first_ = 0;
  int64_t length_ = 0;  // none yet
};

// The texts of a run of a Utf8 array appended in one copy, with their ends
// and kinds, when every value is well-formed and every null slot empty (as
// the value-by-value path leaves them); false, with nothing appended, when
// a value needs repair.
bool append_utf8_run(const ArrayData& a, int64_t first, size_t n, uint8_t* kinds, kxvector::FieldValueKind kind,
                     uint64_t* ends, std::string& bytes, bool& any) {
  if (n == 0) return true;
  const uint8_t* offsets = a.buffers[1].data();
  const int64_t j0 = a.offset + first;
  const auto off = [&](size_t i) { return arrow::load<int32_t>(offsets, j0 + static_cast<int64_t>(i)); };
  const int32_t o0 = off(0), on = off(n);
  const bool nulls = a.null_count != 0;
  for (size_t i = 0; i < n; ++i) {
    const int32_t b = off(i), e = off(i + 1);
    if (e < b || (nulls && e != b && a.is_null(first + static_cast<int64_t>(i)))) return false;
  }
  const std::string_view run =
      on == o0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(a.buffers[2].data()) + o0,
                                                       static_cast<size_t>(on - o0));
  if (!arrow::pieces_valid_utf8(run, n, [&](size_t i) { return off(i) - o0; })) return false;
  const uint64_t before = bytes.size();
  bytes.append(run);
  for (size_t i = 0; i < n; ++i) {
    ends[i] = before + static_cast<uint64_t>(off(i + 1) - o0);
    if (nulls && a.is_null(first + static_cast<int64_t>(i))) continue;
    kinds[i] = static_cast<uint8_t>(kind);
    any = true;
  }
  return true;
}

// The texts of a run of a Date32 array written in place, with their ends,
// kinds and (where `days` is given) day numbers, when every day lies in
// years 0 to 9999; false, with nothing appended, otherwise.
bool append_plain_dates(const ArrayData& a, int64_t first, size_t n, uint8_t* kinds, kxvector::FieldValueKind kind,
                        uint64_t* ends, int32_t* days, std::string& bytes, bool& any) {
  const bool nulls = a.null_count != 0;
  const uint8_t* values = a.values_data();
  const int64_t j0 = a.offset + first;
  const auto day_at = [&](size_t i) { return arrow::load<int32_t>(values, j0 + static_cast<int64_t>(i)); };
  size_t present = 0;
  bool in_range = true;
  for (size_t i = 0; i < n; ++i) {
    if (nulls && a.is_null(first + static_cast<int64_t>(i))) continue;
    const int32_t d = day_at(i);
    in_range &= d >= kFirstDay && d <= kLastDay;
    ++present;
  }
  if (!in_range) return false;
  DateTexts texts;
  const uint64_t before = bytes.size();
  bytes.resize(before + 10 * present);
  char* at = bytes.data() + before;
  uint64_t end = before;
  for (size_t i = 0; i < n; ++i) {
    if (!nulls || !a.is_null(first + static_cast<int64_t>(i))) {
      const int32_t d = day_at(i);
      texts.write(d, at);
      at += 10;
      end += 10;
      if (days) days[i] = d;
      kinds[i] = static_cast<uint8_t>(kind);
    }
    ends[i] = end;
  }
  any = any || present != 0;
  return true;
}

}  // namespace

bool append_values(const ArrayData& a, int64_t first, size_t n, FieldType type, vector::ValueColumn& out) {
  using kxvector::FieldValueKind;
  if (!appends_directly(a, type)) return false;
  const TypeId id = a.id();
  const size_t start = out.kinds.size();
  out.kinds.resize(start + n, static_cast<uint8_t>(FieldValueKind::Null));
  uint8_t* kinds = out.kinds.data() + start;
  bool any = false;
  // ValueColumn keeps its number and byte slots only once a row needs them:
  // they are filled for every row here and dropped again when none did.
  if (id == TypeId::Float64 || type == FieldType::Integer) {
    const bool had = !out.numbers.empty();
    // Without nulls, the values are appended as they are (infinities and NaN
    // included: they are Float values).
    const auto appended = [&]<class T>(T) {
      const uint8_t* base = a.values_data();
      const int64_t j0 = a.offset + first;
      const auto at = [&](size_t i) { return arrow::load<T>(base, j0 + static_cast<int64_t>(i)); };
      if constexpr (std::is_same_v<T, double>) {
        vector::append_each(out.numbers, n, [&](size_t i) { return std::bit_cast<int64_t>(at(i)); });
      } else {
        vector::append_each(out.numbers, n, [&](size_t i) { return static_cast<int64_t>(at(i)); });
      }
      std::memset(kinds, static_cast<uint8_t>(std::is_same_v<T, double> ? FieldValueKind::Float
                                                                         : FieldValueKind::Integer),
                  n);
      any = any || n != 0;
      return true;
    };
    if (a.null_count == 0 && out.numbers.size() == start) {
      bool done = false;
      switch (id) {
        case TypeId::Float64: done = appended(double{}); break;
        case TypeId::Int64: done = appended(int64_t{}); break;
        case TypeId::Int32: done = appended(int32_t{}); break;
        case TypeId::Int16: done = appended(int16_t{}); break;
        default: done = appended(int8_t{}); break;
      }
      if (done) {
        if (!out.ends.empty()) out.ends.resize(start + n, out.bytes.size());
        return true;
      }
    }
    out.numbers.resize(start + n);  // zeros
    int64_t* numbers = out.numbers.data() + start;
    // One loop per value type, the null test hoisted where there are none.
    const auto fill = [&]<class T>(T) {
      const uint8_t* base = a.values_data();
      const int64_t j0 = a.offset + first;
      const bool nulls = a.null_count != 0;
      for (size_t i = 0; i < n; ++i) {
        if (nulls && a.is_null(first + static_cast<int64_t>(i))) continue;
        const T v = arrow::load<T>(base, j0 + static_cast<int64_t>(i));
        if constexpr (std::is_same_v<T, double>) {
          numbers[i] = std::bit_cast<int64_t>(v);
          kinds[i] = static_cast<uint8_t>(FieldValueKind::Float);
        } else {
          numbers[i] = v;
          kinds[i] = static_cast<uint8_t>(FieldValueKind::Integer);
        }
        any = true;
      }
    };
    switch (id) {
      case TypeId::Float64: fill(double{}); break;
      case TypeId::Int64: fill(int64_t{}); break;
      case TypeId::Int32: fill(int32_t{}); break;
      case TypeId::Int16: fill(int16_t{}); break;
      default: fill(int8_t{}); break;
    }
    if (!had && !any) out.numbers.clear();
    // Rows without bytes still take an end once the column has any.
    if (!out.ends.empty()) out.ends.resize(start + n, out.bytes.size());
    return true;
  }
  bool dates_in_range = true;
  const FieldValueKind kind = type == FieldType::Date ? FieldValueKind::Date
                              : type == FieldType::DateTime ? FieldValueKind::DateTime : FieldValueKind::Text;
  const bool had = !out.ends.empty();
  const size_t bytes_before = out.bytes.size();
  // Earlier rows without bytes end where the bytes do; every path below
  // writes each new row's end.
  const size_t ends_before = out.ends.size();
  out.ends.resize(start + n);
  if (ends_before < start)
    std::fill(out.ends.begin() + static_cast<ptrdiff_t>(ends_before), out.ends.begin() + static_cast<ptrdiff_t>(start),
              uint64_t{bytes_before});
  uint64_t* ends = out.ends.data() + start;
  // A Date column read from day numbers keeps them beside its texts while
  // every one lies in years 0 to 9999 (the texts are then exactly those days).
  const bool keep_days = id == TypeId::Date32 && type == FieldType::Date && out.days.size() == start;
  if (keep_days) out.days.resize(start + n);  // zeros
  if (id == TypeId::Date32) out.bytes.reserve(bytes_before + n * 10);
  int32_t* const days = keep_days ? out.days.data() + start : nullptr;
  if (id == TypeId::Date32 && append_plain_dates(a, first, n, kinds, kind, ends, days, out.bytes, any)) {
    if (!had && !any) out.ends.clear();
    if (!out.numbers.empty()) out.numbers.resize(start + n, 0);
    return true;
  }
  if (id == TypeId::Utf8 && append_utf8_run(a, first, n, kinds, kind, ends, out.bytes, any)) {
    if (!had && !any) out.ends.clear();
    if (!out.numbers.empty()) out.numbers.resize(start + n, 0);
    return true;
  }
  for (size_t i = 0; i < n; ++i) {
    const int64_t r = first + static_cast<int64_t>(i);
    if (!a.is_null(r)) {
      if (id == TypeId::Date32) {
        const int32_t day = a.value<int32_t>(r);
        out.bytes += kxbase::dates::format_date(day);
        if (keep_days) out.days[start + i] = day;
        dates_in_range = dates_in_range && day >= kFirstDay && day <= kLastDay;
      } else {
        arrow::append_utf8_text(out.bytes, a.bytes(r));
      }
      kinds[i] = static_cast<uint8_t>(kind);
      any = true;
    }
    ends[i] = out.bytes.size();
  }
  if (!had && !any) out.ends.clear();
  if (!out.numbers.empty()) out.numbers.resize(start + n, 0);
  if (!dates_in_range) std::vector<int32_t>().swap(out.days);
  return true;
}

void apply_crs(kxvector::Layer& layer, const Json& crs) {
  if (crs.is_string()) {
    Result<crs::SpatialRef> ref = crs::SpatialRef::parse(crs.get<std::string>());
    if (ref.ok()) ref->apply_to_layer(layer);
    return;
  }
  if (!crs.is_object()) return;
  if (const auto code = drivers::projjson::epsg(crs)) {
    Result<crs::SpatialRef> ref = crs::SpatialRef::from_epsg(*code);
    layer.set_crs_epsg(*code);
    if (ref.ok()) layer.set_crs_wkt(ref->wkt);
    return;
  }
  if (const auto wkt = drivers::projjson::to_wkt1(crs)) {
    const crs::SpatialRef ref = crs::SpatialRef::from_wkt(*wkt);
    layer.set_crs_wkt(*wkt);
    layer.set_crs_epsg(ref.epsg);
  } else if (Result<crs::SpatialRef> ref = crs::SpatialRef::parse(crs.dump()); ref.ok() && !ref->is_empty()) {
    // Outside the WKT1 subset the object's WKT2 form keeps the CRS.
    ref->apply_to_layer(layer);
  }
}

std::optional<kxvector::GeometryType> declared_type(const std::vector<std::string>& names) {
  std::vector<kxvector::GeometryType> types;
  for (const std::string& n : names) {
    const auto t = kxvector::parse_geometry_type(n);
    if (!t) return std::nullopt;
    types.push_back(*t);
  }
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  using G = kxvector::GeometryType;
  if (types.size() == 1) return types[0];
  if (types.size() == 2) {
    if (types[0] == G::Point && types[1] == G::MultiPoint) return G::MultiPoint;
    if (types[0] == G::LineString && types[1] == G::MultiLineString) return G::MultiLineString;
    if (types[0] == G::Polygon && types[1] == G::MultiPolygon) return G::MultiPolygon;
  }
  return std::nullopt;
}

}  // namespace gorvex::geoparquet

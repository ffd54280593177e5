#include "core/parquet/arrow_schema.h"

#include <flatbuffers/flatbuffers.h>

#include <cstring>
#include <vector>

#include "base/stack_room.h"

namespace gorvex::parquet {

namespace {

using flatbuffers::FlatBufferBuilder;
using Off = flatbuffers::Offset<void>;
using arrow::TypeId;

// Table slots are numbered from 0; their vtable offset is 4 + 2 * slot.
constexpr flatbuffers::voffset_t slot(int k) { return static_cast<flatbuffers::voffset_t>(4 + 2 * k); }

// Arrow's Type union members.
enum : uint8_t { kNull = 1, kInt = 2, kFloatingPoint = 3, kBinary = 4, kUtf8 = 5, kBool = 6, kDecimal = 7,
                 kDate = 8, kTime = 9, kTimestamp = 10, kList = 12, kStruct = 13, kFixedSizeBinary = 15,
                 kFixedSizeList = 16, kMap = 17, kDuration = 18, kLargeBinary = 19, kLargeUtf8 = 20,
                 kLargeList = 21 };

int16_t unit_code(arrow::TimeUnit u) { return static_cast<int16_t>(u); }  // SECOND, MILLI, MICRO, NANO

Result<std::pair<uint8_t, Off>> type_table(FlatBufferBuilder& b, const arrow::DataType& t) {
  auto empty = [&](uint8_t code) { return std::pair<uint8_t, Off>(code, Off(b.EndTable(b.StartTable()))); };
  auto integer = [&](int bits, bool sign) {
    const auto s = b.StartTable();
    b.AddElement<int32_t>(slot(0), bits, 0);
    b.AddElement<uint8_t>(slot(1), sign ? 1 : 0, 0);
    return std::pair<uint8_t, Off>(kInt, Off(b.EndTable(s)));
  };
  switch (t.id) {
    case TypeId::Null: return empty(kNull);
    case TypeId::Boolean: return empty(kBool);
    case TypeId::Int8: return integer(8, true);
    case TypeId::Int16: return integer(16, true);
    case TypeId::Int32: return integer(32, true);
    case TypeId::Int64: return integer(64, true);
    case TypeId::UInt8: return integer(8, false);
    case TypeId::UInt16: return integer(16, false);
    case TypeId::UInt32: return integer(32, false);
    case TypeId::UInt64: return integer(64, false);
    case TypeId::Float16: case TypeId::Float32: case TypeId::Float64: {
      const int16_t p = t.id == TypeId::Float16 ? 0 : t.id == TypeId::Float32 ? 1 : 2;
      const auto s = b.StartTable();
      b.AddElement<int16_t>(slot(0), p, 0);
      return std::pair<uint8_t, Off>(kFloatingPoint, Off(b.EndTable(s)));
    }
    case TypeId::Binary: return empty(kBinary);
    case TypeId::LargeBinary: return empty(kLargeBinary);
    case TypeId::Utf8: return empty(kUtf8);
    case TypeId::LargeUtf8: return empty(kLargeUtf8);
    case TypeId::Struct: return empty(kStruct);
    case TypeId::List: return empty(kList);
    case TypeId::LargeList: return empty(kLargeList);
    case TypeId::Date32: case TypeId::Date64: {
      const auto s = b.StartTable();
      b.AddElement<int16_t>(slot(0), t.id == TypeId::Date32 ? 0 : 1, 1);
      return std::pair<uint8_t, Off>(kDate, Off(b.EndTable(s)));
    }
    case TypeId::Timestamp: {
      flatbuffers::Offset<flatbuffers::String> tz;
      if (!t.timezone.empty()) tz = b.CreateString(t.timezone);
      const auto s = b.StartTable();
      b.AddElement<int16_t>(slot(0), unit_code(t.unit), 0);
      if (!t.timezone.empty()) b.AddOffset(slot(1), tz);
      return std::pair<uint8_t, Off>(kTimestamp, Off(b.EndTable(s)));
    }
    case TypeId::Time32: case TypeId::Time64: {
      const auto s = b.StartTable();
      b.AddElement<int16_t>(slot(0), unit_code(t.unit), 1);
      b.AddElement<int32_t>(slot(1), t.id == TypeId::Time32 ? 32 : 64, 32);
      return std::pair<uint8_t, Off>(kTime, Off(b.EndTable(s)));
    }
    case TypeId::Decimal128: case TypeId::Decimal256: {
      const auto s = b.StartTable();
      b.AddElement<int32_t>(slot(0), t.precision, 0);
      b.AddElement<int32_t>(slot(1), t.scale, 0);
      b.AddElement<int32_t>(slot(2), t.id == TypeId::Decimal128 ? 128 : 256, 128);
      return std::pair<uint8_t, Off>(kDecimal, Off(b.EndTable(s)));
    }
    case TypeId::FixedSizeBinary: {
      const auto s = b.StartTable();
      b.AddElement<int32_t>(slot(0), t.width, 0);
      return std::pair<uint8_t, Off>(kFixedSizeBinary, Off(b.EndTable(s)));
    }
    default:
      return kxbase::Err(Error::unsupported("Parquet: cannot describe Arrow type " + t.to_string()));
  }
}

Result<Off> field_table(FlatBufferBuilder& b, const arrow::Field& f, int depth) {
  if (depth > 64 || !kxbase::stack_has_room())
    return kxbase::Err(Error::unsupported("Parquet: Arrow type nests too deeply"));
  std::vector<Off> kids;
  for (const arrow::Field& c : f.type->children) {
    KX_ASSIGN_OR_RETURN(Off k, field_table(b, c, depth + 1));
    kids.push_back(k);
  }
  const auto children = b.CreateVector(kids);
  const auto name = b.CreateString(f.name);
  KX_ASSIGN_OR_RETURN(auto type, type_table(b, *f.type));
  const auto s = b.StartTable();
  b.AddOffset(slot(0), name);
  b.AddElement<uint8_t>(slot(1), f.nullable ? 1 : 0, 0);
  b.AddElement<uint8_t>(slot(2), type.first, 0);
  b.AddOffset(slot(3), type.second);
  b.AddOffset(slot(5), children);
  return Off(b.EndTable(s));
}

}  // namespace

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) v |= uint8_t(in[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> arrow_schema_entry(const arrow::Schema& schema, const arrow::Metadata& key_values) {
  FlatBufferBuilder b(1024);
  std::vector<Off> fields;
  for (const arrow::Field& f : schema.fields) {
    KX_ASSIGN_OR_RETURN(Off o, field_table(b, f, 0));
    fields.push_back(o);
  }
  const auto fvec = b.CreateVector(fields);
  std::vector<Off> pairs;
  for (const arrow::Metadata* m : {&schema.metadata, &key_values}) {
    for (const auto& [k, v] : *m) {
      const auto key = b.CreateString(k);
      const auto value = b.CreateString(v);
      const auto kv = b.StartTable();
      b.AddOffset(slot(0), key);
      b.AddOffset(slot(1), value);
      pairs.push_back(Off(b.EndTable(kv)));
    }
  }
  const auto metadata = b.CreateVector(pairs);
  const auto ss = b.StartTable();
  b.AddElement<int16_t>(slot(0), 0, 0);  // little endian
  b.AddOffset(slot(1), fvec);
  b.AddOffset(slot(2), metadata);  // custom_metadata
  const Off schema_off(b.EndTable(ss));
  const auto ms = b.StartTable();
  b.AddElement<int16_t>(slot(0), 4, 0);   // metadata version V5
  b.AddElement<uint8_t>(slot(1), 1, 0);   // header: Schema
  b.AddOffset(slot(2), schema_off);
  b.AddElement<int64_t>(slot(3), 0, 0);   // no body
  b.Finish(Off(b.EndTable(ms)));
  // Encapsulated message: continuation marker, padded length, flatbuffer, padding.
  const size_t n = b.GetSize();
  const size_t padded = (n + 7) / 8 * 8;
  std::string msg(8 + padded, '\0');
  const uint32_t marker = 0xFFFFFFFFu, len = static_cast<uint32_t>(padded);
  std::memcpy(msg.data(), &marker, 4);
  std::memcpy(msg.data() + 4, &len, 4);
  std::memcpy(msg.data() + 8, b.GetBufferPointer(), n);
  return base64(msg);
}

}  // namespace gorvex::parquet

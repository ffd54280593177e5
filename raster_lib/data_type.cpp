#include "raster_lib/data_type.h"

#include <string>

#include "base/text.h"
#include "raster_lib/io_utils.h"

namespace kxraster {
namespace {

struct Alias {
  const char* text;
  DataType::Value type;
};

constexpr Alias kAliases[] = {
    {"u8", DataType::U8},        {"uint8", DataType::U8},     {"byte", DataType::U8},
    {"i8", DataType::I8},        {"int8", DataType::I8},      {"u16", DataType::U16},
    {"uint16", DataType::U16},   {"i16", DataType::I16},      {"int16", DataType::I16},
    {"short", DataType::I16},    {"integer", DataType::I16},  {"u32", DataType::U32},
    {"uint32", DataType::U32},   {"i32", DataType::I32},      {"int32", DataType::I32},
    {"long", DataType::I32},     {"u64", DataType::U64},      {"uint64", DataType::U64},
    {"i64", DataType::I64},      {"int64", DataType::I64},    {"longlong", DataType::I64},
    {"f32", DataType::F32},      {"float", DataType::F32},    {"float32", DataType::F32},
    {"real", DataType::F32},     {"f64", DataType::F64},      {"float64", DataType::F64},
    {"double", DataType::F64},
};

constexpr const char* kNames[] = {"uint8", "int8",   "uint16", "int16",   "uint32",
                                  "int32", "uint64", "int64",  "float32", "float64"};
constexpr const char* kDebugNames[] = {"U8",  "I8",  "U16", "I16", "U32",
                                       "I32", "U64", "I64", "F32", "F64"};

}  // namespace

std::optional<DataType> DataType::from_str(std::string_view text) {
  const std::string key = kxbase::ascii_lower(io_utils::trim(text));
  for (const Alias& a : kAliases)
    if (key == a.text) return DataType(a.type);
  return std::nullopt;
}

std::optional<DataType> DataType::from_index(uint8_t index) {
  if (index >= kCount) return std::nullopt;
  return DataType(static_cast<Value>(index));
}

const char* DataType::name() const { return kNames[v_]; }
const char* DataType::debug_name() const { return kDebugNames[v_]; }

}  // namespace kxraster

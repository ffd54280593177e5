// DataType: the sample type of a raster's storage.
//
// A one-byte value whose position is its stored value (U8 = 0 .. F64 = 9).
// Written as a class around a plain enumeration so that the values read as
// `DataType::U16`, switch statements work on it directly, and parsing is
// `DataType::from_str`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kxraster {

class DataType {
 public:
  enum Value : uint8_t { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64 };
  static constexpr size_t kCount = 10;

  constexpr DataType() = default;
  constexpr DataType(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }
  constexpr Value value() const { return v_; }

  // Parses a type name after trimming Unicode whitespace and lower-casing ASCII
  // letters: "u8"/"uint8"/"byte", "i8"/"int8", "u16"/"uint16", "i16"/"int16"/
  // "short"/"integer", "u32"/"uint32", "i32"/"int32"/"long", "u64"/"uint64",
  // "i64"/"int64"/"longlong", "f32"/"float"/"float32"/"real",
  // "f64"/"float64"/"double". Anything else (the empty text too) is absent.
  static std::optional<DataType> from_str(std::string_view text);
  // The value at a stored position; absent above 9.
  static std::optional<DataType> from_index(uint8_t index);

  // Display name: "uint8", "int8", ..., "float32", "float64".
  const char* name() const;
  // Debug name: the variant name "U8" .. "F64".
  const char* debug_name() const;

  // Bytes per sample.
  constexpr size_t size_bytes() const {
    switch (v_) {
      case U8: case I8: return 1;
      case U16: case I16: return 2;
      case U32: case I32: case F32: return 4;
      default: return 8;
    }
  }
  constexpr bool is_float() const { return v_ == F32 || v_ == F64; }
  constexpr bool is_integer() const { return !is_float(); }
  constexpr bool is_signed() const {
    return v_ == I8 || v_ == I16 || v_ == I32 || v_ == I64 || is_float();
  }

 private:
  Value v_ = U8;
};

}  // namespace kxraster

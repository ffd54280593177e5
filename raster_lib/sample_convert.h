// Conversions between 64-bit floats and the storage types of a raster.
//
// Into an integer type a value saturates at the type's range and is then
// truncated toward zero (2.9 -> 2, -2.9 -> -2, 300.7 as uint8 -> 255); NaN
// becomes 0. Into float32 it rounds to the nearest float (beyond its range to
// ±infinity, NaN stays NaN); into float64 it is unchanged. Back to a 64-bit
// float every type widens exactly, except 64-bit integers beyond 2^53, which
// round to the nearest double.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "raster_lib/data_type.h"

namespace kxraster {

// The element type of each DataType, and back.
template <DataType::Value> struct SampleTypeOf;
template <> struct SampleTypeOf<DataType::U8> { using type = uint8_t; };
template <> struct SampleTypeOf<DataType::I8> { using type = int8_t; };
template <> struct SampleTypeOf<DataType::U16> { using type = uint16_t; };
template <> struct SampleTypeOf<DataType::I16> { using type = int16_t; };
template <> struct SampleTypeOf<DataType::U32> { using type = uint32_t; };
template <> struct SampleTypeOf<DataType::I32> { using type = int32_t; };
template <> struct SampleTypeOf<DataType::U64> { using type = uint64_t; };
template <> struct SampleTypeOf<DataType::I64> { using type = int64_t; };
template <> struct SampleTypeOf<DataType::F32> { using type = float; };
template <> struct SampleTypeOf<DataType::F64> { using type = double; };
template <DataType::Value V>
using sample_t = typename SampleTypeOf<V>::type;

template <class T>
inline constexpr DataType::Value kDataTypeOf = [] {
  if constexpr (std::is_same_v<T, uint8_t>) return DataType::U8;
  else if constexpr (std::is_same_v<T, int8_t>) return DataType::I8;
  else if constexpr (std::is_same_v<T, uint16_t>) return DataType::U16;
  else if constexpr (std::is_same_v<T, int16_t>) return DataType::I16;
  else if constexpr (std::is_same_v<T, uint32_t>) return DataType::U32;
  else if constexpr (std::is_same_v<T, int32_t>) return DataType::I32;
  else if constexpr (std::is_same_v<T, uint64_t>) return DataType::U64;
  else if constexpr (std::is_same_v<T, int64_t>) return DataType::I64;
  else if constexpr (std::is_same_v<T, float>) return DataType::F32;
  else {
    static_assert(std::is_same_v<T, double>, "not a raster sample type");
    return DataType::F64;
  }
}();

// The saturating conversion of a 64-bit float into sample type T.
template <class T>
inline T sample_from_f64(double v) {
  if constexpr (std::is_same_v<T, double>) {
    return v;
  } else if constexpr (std::is_same_v<T, float>) {
    // IEEE conversion: round to nearest, overflow to ±infinity.
    return static_cast<float>(v);
  } else {
    static_assert(std::is_integral_v<T>);
    if (std::isnan(v)) return 0;
    // 2^64 and 2^63 are exact doubles; every bound below is exact too, so the
    // comparisons decide saturation without rounding error.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi_excl = sizeof(T) == 8
                                   ? (std::is_signed_v<T> ? 9223372036854775808.0
                                                          : 18446744073709551616.0)
                                   : static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (v >= hi_excl) return std::numeric_limits<T>::max();
    if (std::is_signed_v<T> ? v < lo : v <= -1.0) return std::numeric_limits<T>::min();
    return static_cast<T>(v);  // truncates toward zero; in range by the tests above
  }
}

// Widening of a sample to a 64-bit float.
template <class T>
inline double sample_to_f64(T v) {
  return static_cast<double>(v);
}

}  // namespace kxraster

// Typed point columns: the element types of point dimensions, one column of
// values (Values) and a named column with its Extra Bytes scale, offset and
// no-data (Dimension).
//
// Columns are contiguous arrays at their native width (a flag costs one byte
// per point), never arrays of variants. Conversions from a 64-bit float into
// a column type truncate toward zero, saturate at the type's bounds and turn
// NaN into 0; F32 rounds to nearest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/no_init_allocator.h"

namespace gorvex::pointcloud {

// The order is significant: it is the tag order of Values, and a LAS Extra
// Bytes data type code is the position plus one.
enum class ValueType : uint8_t { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64 };

inline constexpr size_t kValueTypeCount = 10;

// Element width in bytes.
size_t value_width(ValueType t);
// The NumPy dtype name ("uint8" ... "float64").
const char* value_type_name(ValueType t);

// Columns are sized for a read and first touched by the decoding threads
// that fill them (in parallel), not zeroed by one thread.
using kxbase::NoInitAllocator;

// One column's elements.
template <class T>
using Column = std::vector<T, NoInitAllocator<T>>;

// A 64-bit float converted into T by the column rule above.
template <class T>
T convert_f64(double v);

class Values {
 public:
  using Storage = std::variant<Column<uint8_t>, Column<int8_t>, Column<uint16_t>, Column<int16_t>,
                               Column<uint32_t>, Column<int32_t>, Column<uint64_t>, Column<int64_t>, Column<float>,
                               Column<double>>;

  Values() = default;
  explicit Values(Storage s) : s_(std::move(s)) {}
  template <class T>
  explicit Values(Column<T> v) : s_(std::move(v)) {}
  template <class T>
  explicit Values(const std::vector<T>& v) : s_(Column<T>(v.begin(), v.end())) {}

  // An empty column of type t with room for n elements.
  static Values with_capacity(ValueType t, size_t n);

  ValueType type() const { return static_cast<ValueType>(s_.index()); }
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Appends one element decoded little-endian from the first width bytes.
  void push_le(const uint8_t* bytes);
  // Appends v converted by the column rule.
  void push_f64(double v);
  // Element i as a 64-bit float (exact except 64-bit integers beyond 2^53).
  double get_f64(size_t i) const;
  // Writes element i little-endian into the first width bytes of out.
  void write_le(size_t i, uint8_t* out) const;
  // Smallest and largest element, NaN ignored; none when empty or all NaN.
  std::optional<std::pair<double, double>> min_max() const;
  // Every element converted through a 64-bit float (a copy for the own type).
  Values cast(ValueType t) const;
  // The elements whose mask entry is true, up to the shorter of the two.
  Values select(std::span<const bool> mask) const;
  std::vector<double> to_f64() const;

  // Sets the length (new elements are left uninitialised: callers fill
  // them) / reserves room.
  void resize(size_t n);
  void reserve(size_t n);
  // Appends the elements of another column of the same type.
  void append(const Values& other);
  // The raw element storage.
  const void* data() const;
  void* data();

  Storage& storage() { return s_; }
  const Storage& storage() const { return s_; }

  bool operator==(const Values&) const = default;

 private:
  Storage s_{Column<uint8_t>{}};
};

struct Dimension {
  // Extra Bytes scale, offset and no-data of the stored values.
  std::optional<double> scale;
  std::optional<double> offset;
  std::optional<double> nodata;
  Values values;
  std::string name;  // compared exactly
  std::string description;

  static Dimension make(std::string name, Values values);
  // Stored value × scale (when set) + offset (when set), per element.
  std::vector<double> to_f64() const;
  bool has_scaling() const { return scale.has_value() || offset.has_value(); }

  bool operator==(const Dimension&) const = default;
};

// --- template conversions -----------------------------------------------------

template <class T>
T convert_f64(double v) {
  if constexpr (std::is_same_v<T, double>) {
    return v;
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(v);
  } else {
    if (v != v) return T(0);
    // Bounds as doubles: the maximum of a 64-bit type rounds up to 2^63 or
    // 2^64, which is itself out of range, hence >= below.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);  // truncates toward zero
  }
}

}  // namespace gorvex::pointcloud

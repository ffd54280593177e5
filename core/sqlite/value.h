// Values of an SQLite database image as the reader decodes them: the five
// storage classes, varints, and the numeric reading of a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace gorvex::sqlite {

using Bytes = std::vector<uint8_t>;

struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

// Alternatives in storage-class order: Null, Integer, Real, Text, Blob.
using ValueVariant = std::variant<Null, int64_t, double, std::string, Bytes>;

class Value : public ValueVariant {
 public:
  using ValueVariant::ValueVariant;
  using ValueVariant::operator=;
  Value() : ValueVariant(Null{}) {}

  bool is_null() const { return index() == 0; }
  const int64_t* if_integer() const { return std::get_if<1>(this); }
  const double* if_real() const { return std::get_if<2>(this); }
  const std::string* if_text() const { return std::get_if<3>(this); }
  const Bytes* if_blob() const { return std::get_if<4>(this); }

  // Integer to the nearest double, Real as it is, Text trimmed and read as a
  // decimal number (inf, infinity and nan words accepted); none otherwise.
  std::optional<double> as_f64() const;
  // Integer as it is, Real truncated toward zero (saturating, NaN as 0); none
  // for other kinds.
  std::optional<int64_t> as_i64() const;
};

// Truncation toward zero, saturating at the 64-bit limits, NaN as 0.
int64_t saturating_i64(double v);

struct Varint {
  int64_t value = 0;
  size_t len = 0;
};

// The varint at `pos`: 1 to 8 bytes of 7 bits while the top bit is set, then
// a ninth byte of 8 bits. None when the bytes end first.
inline std::optional<Varint> varint(std::span<const uint8_t> bytes, size_t pos) {
  uint64_t v = 0;
  for (size_t i = 0; i < 9; ++i) {
    if (pos + i >= bytes.size()) return std::nullopt;
    const uint8_t b = bytes[pos + i];
    if (i == 8) return Varint{static_cast<int64_t>((v << 8) | b), 9};
    v = (v << 7) | (b & 0x7f);
    if (!(b & 0x80)) return Varint{static_cast<int64_t>(v), i + 1};
  }
  return std::nullopt;
}

// The UTF-8 text of the bytes, every invalid sequence replaced by U+FFFD.
std::string utf8_text(std::span<const uint8_t> bytes);

}  // namespace gorvex::sqlite

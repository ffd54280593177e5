// Values of an SQLite 3 database record: the five storage classes and the
// numeric readings every engine over the file format shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kxbase::sqlite {

using Bytes = std::vector<uint8_t>;

// The text encoding a database's header names (offset 56): every text value
// of the file is stored in it.
enum class TextEncoding : uint8_t { Utf8 = 1, Utf16le = 2, Utf16be = 3 };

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

  // Integer as it is, Real truncated toward zero (saturating, NaN as 0); none
  // for other kinds.
  std::optional<int64_t> as_i64() const;
};

// Truncation toward zero, saturating at the 64-bit limits, NaN as 0.
int64_t saturating_i64(double v);

// The UTF-8 text of the bytes, every invalid sequence replaced by U+FFFD.
std::string utf8_text(std::span<const uint8_t> bytes);

}  // namespace kxbase::sqlite

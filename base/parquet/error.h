// ParquetError: what the Parquet engine reports. Damaged or hostile input is
// InvalidData, a valid file using something the engine does not implement
// (an unknown codec or encoding, encryption) Unsupported. Callers turn it
// into their own library's error; the text always begins "Parquet: ".
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "base/result.h"

namespace kxbase::parquet {

class ParquetError {
 public:
  enum class Kind : uint8_t { InvalidData, Unsupported };

  static ParquetError invalid_data(std::string text) { return ParquetError(Kind::InvalidData, std::move(text)); }
  static ParquetError unsupported(std::string text) { return ParquetError(Kind::Unsupported, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  ParquetError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

inline std::ostream& operator<<(std::ostream& os, const ParquetError& e) { return os << e.text(); }

// The engine's own names, so its code reads like every other library's.
using Error = ParquetError;
template <class T>
using Result = kxbase::Result<T, ParquetError>;

}  // namespace kxbase::parquet

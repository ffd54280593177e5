// RasterError: the single error type of the kxraster library.
//
// Nine variants with fixed display texts that reach users verbatim.
// "×" in the dimension texts is U+00D7.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kxraster {

class RasterError {
 public:
  enum class Kind : uint8_t {
    Io, UnknownFormat, MissingField, ParseError, InvalidDimensions, OutOfBounds,
    UnsupportedDataType, CorruptData, Other,
    NotImplemented,  // a format or option this build does not provide
  };

  // File-system failures propagate through this implicit conversion.
  RasterError(kxbase::IoError e) : kind_(Kind::Io), io_(std::move(e)) {}

  static RasterError unknown_format(std::string s) { return text_kind(Kind::UnknownFormat, std::move(s)); }
  static RasterError missing_field(std::string s) { return text_kind(Kind::MissingField, std::move(s)); }
  static RasterError parse_error(std::string field, std::string value, std::string expected) {
    RasterError e(Kind::ParseError);
    e.text_ = std::move(field); e.value_ = std::move(value); e.expected_ = std::move(expected);
    return e;
  }
  static RasterError invalid_dimensions(uint64_t cols, uint64_t rows) {
    RasterError e(Kind::InvalidDimensions);
    e.cols_ = cols; e.rows_ = rows;
    return e;
  }
  static RasterError out_of_bounds(int64_t band, int64_t col, int64_t row, uint64_t bands,
                                   uint64_t cols, uint64_t rows) {
    RasterError e(Kind::OutOfBounds);
    e.band_ = band; e.col_ = col; e.row_ = row; e.bands_ = bands; e.cols_ = cols; e.rows_ = rows;
    return e;
  }
  static RasterError unsupported_data_type(std::string s) { return text_kind(Kind::UnsupportedDataType, std::move(s)); }
  static RasterError corrupt_data(std::string s) { return text_kind(Kind::CorruptData, std::move(s)); }
  static RasterError other(std::string s) { return text_kind(Kind::Other, std::move(s)); }
  static RasterError not_implemented(std::string s) { return text_kind(Kind::NotImplemented, std::move(s)); }

  Kind kind() const { return kind_; }
  // Text payload; for ParseError the `field`.
  const std::string& message() const { return text_; }
  // ParseError fields.
  const std::string& field() const { return text_; }
  const std::string& value() const { return value_; }
  const std::string& expected() const { return expected_; }
  // InvalidDimensions and OutOfBounds fields (0 for other variants).
  uint64_t cols() const { return cols_; }
  uint64_t rows() const { return rows_; }
  uint64_t bands() const { return bands_; }
  int64_t band() const { return band_; }
  int64_t col() const { return col_; }
  int64_t row() const { return row_; }
  // The underlying I/O error of Io; null for every other variant.
  const kxbase::IoError* io_error() const { return source(); }

  std::string text() const;
  std::string debug() const;
  const kxbase::IoError* source() const { return io_ ? &*io_ : nullptr; }

 private:
  explicit RasterError(Kind k) : kind_(k) {}
  static RasterError text_kind(Kind k, std::string s) { RasterError e(k); e.text_ = std::move(s); return e; }

  Kind kind_;
  std::optional<kxbase::IoError> io_;
  std::string text_, value_, expected_;
  int64_t band_ = 0, col_ = 0, row_ = 0;
  uint64_t bands_ = 0, cols_ = 0, rows_ = 0;
};

template <class T>
using RasterResult = kxbase::Result<T, RasterError>;

}  // namespace kxraster

// GeoTiffError: the one error type of every kxgeotiff operation.
//
// Thirteen kinds with fixed English messages that reach users verbatim
// behind the raster adapters' prefixes ("GeoTIFF read error: ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kxgeotiff {

class GeoTiffError {
 public:
  enum class Kind : uint8_t {
    Io,
    InvalidTiff,
    InvalidIfdEntry,
    MissingTag,
    UnsupportedTagValue,
    Compression,
    UnsupportedCompression,
    UnsupportedSampleFormat,
    InvalidDimensions,
    BandOutOfRange,
    CorruptData,
    InvalidGeoKey,
    DataSizeMismatch,
  };

  // File-system failures propagate through this implicit conversion.
  GeoTiffError(kxbase::IoError e) : kind_(Kind::Io), io_(std::move(e)) {}

  static GeoTiffError invalid_tiff(std::string text) { return with_text(Kind::InvalidTiff, std::move(text)); }
  static GeoTiffError invalid_ifd_entry(std::string text) { return with_text(Kind::InvalidIfdEntry, std::move(text)); }
  static GeoTiffError missing_tag(std::string name, uint16_t tag) {
    GeoTiffError e = with_text(Kind::MissingTag, std::move(name));
    e.a_ = tag;
    return e;
  }
  static GeoTiffError unsupported_tag_value(std::string name, uint64_t value) {
    GeoTiffError e = with_text(Kind::UnsupportedTagValue, std::move(name));
    e.a_ = value;
    return e;
  }
  static GeoTiffError compression(std::string codec, std::string message) {
    GeoTiffError e = with_text(Kind::Compression, std::move(codec));
    e.detail_ = std::move(message);
    return e;
  }
  static GeoTiffError unsupported_compression(uint16_t code) { return with_numbers(Kind::UnsupportedCompression, code); }
  static GeoTiffError unsupported_sample_format(uint16_t bits, uint16_t format_code) {
    return with_numbers(Kind::UnsupportedSampleFormat, bits, format_code);
  }
  static GeoTiffError invalid_dimensions(uint32_t width, uint32_t height, uint16_t bands) {
    return with_numbers(Kind::InvalidDimensions, width, height, bands);
  }
  static GeoTiffError band_out_of_range(uint64_t band, uint64_t bands) {
    return with_numbers(Kind::BandOutOfRange, band, bands);
  }
  static GeoTiffError corrupt_data(std::string location, std::string message) {
    GeoTiffError e = with_text(Kind::CorruptData, std::move(location));
    e.detail_ = std::move(message);
    return e;
  }
  static GeoTiffError invalid_geo_key(std::string text) { return with_text(Kind::InvalidGeoKey, std::move(text)); }
  static GeoTiffError data_size_mismatch(uint64_t expected, uint64_t actual) {
    return with_numbers(Kind::DataSizeMismatch, expected, actual);
  }

  Kind kind() const { return kind_; }
  // The I/O error of Io; null for every other kind.
  const kxbase::IoError* io_error() const { return io_ ? &*io_ : nullptr; }
  // The first text field: the message of InvalidTiff, InvalidIfdEntry and
  // InvalidGeoKey, the tag name, the codec name or the location.
  const std::string& text_field() const { return text_; }
  // The second text field: the codec's or the corrupt-data message.
  const std::string& detail() const { return detail_; }
  // Numeric fields in the order the kind lists them (0 where absent).
  uint64_t number(int i) const { return i == 0 ? a_ : i == 1 ? b_ : c_; }

  // The message, e.g. "Missing required tag: ImageWidth (256)".
  std::string text() const;

 private:
  explicit GeoTiffError(Kind k) : kind_(k) {}
  static GeoTiffError with_text(Kind k, std::string s) {
    GeoTiffError e(k);
    e.text_ = std::move(s);
    return e;
  }
  static GeoTiffError with_numbers(Kind k, uint64_t a, uint64_t b = 0, uint64_t c = 0) {
    GeoTiffError e(k);
    e.a_ = a;
    e.b_ = b;
    e.c_ = c;
    return e;
  }

  Kind kind_;
  std::optional<kxbase::IoError> io_;
  std::string text_, detail_;
  uint64_t a_ = 0, b_ = 0, c_ = 0;
};

template <class T>
using GeoTiffResult = kxbase::Result<T, GeoTiffError>;

}  // namespace kxgeotiff

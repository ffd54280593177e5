// Jp2Error: the one error type of the JPEG 2000 codec.
//
// Fourteen variants with fixed display texts; the raster adapter prefixes
// them ("JPEG2000 read error: ...") and users see them verbatim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kxraster::formats::jpeg2000_core {

class Jp2Error {
 public:
  enum class Kind : uint8_t {
    Io, NotJp2, InvalidBox, InvalidCodestream, InvalidDimensions, ComponentOutOfRange,
    UnsupportedBitDepth, UnsupportedSampleFormat, UnsupportedCodingParameter,
    DwtBufferMismatch, ArithmeticOverflow, DataSizeMismatch, InvalidGeoJp2, NotImplemented,
  };

  // File-system failures propagate through this implicit conversion.
  Jp2Error(kxbase::IoError e) : kind_(Kind::Io), io_(std::move(e)) {}

  static Jp2Error not_jp2(std::string s) { return text_kind(Kind::NotJp2, std::move(s)); }
  static Jp2Error invalid_box(std::string box_type, std::string message) {
    Jp2Error e(Kind::InvalidBox);
    e.box_type_ = std::move(box_type); e.text_ = std::move(message);
    return e;
  }
  static Jp2Error invalid_codestream(uint64_t offset, std::string message) {
    Jp2Error e(Kind::InvalidCodestream);
    e.a_ = offset; e.text_ = std::move(message);
    return e;
  }
  static Jp2Error invalid_dimensions(uint32_t width, uint32_t height, uint16_t components) {
    Jp2Error e(Kind::InvalidDimensions);
    e.a_ = width; e.b_ = height; e.components_ = components;
    return e;
  }
  static Jp2Error component_out_of_range(uint64_t index, uint64_t count) { return pair_kind(Kind::ComponentOutOfRange, index, count); }
  static Jp2Error unsupported_bit_depth(uint8_t bits) {
    Jp2Error e(Kind::UnsupportedBitDepth);
    e.bits_ = bits;
    return e;
  }
  static Jp2Error unsupported_sample_format(bool is_signed, uint8_t bits) {
    Jp2Error e(Kind::UnsupportedSampleFormat);
    e.signed_ = is_signed; e.bits_ = bits;
    return e;
  }
  static Jp2Error unsupported_coding_parameter(std::string s) { return text_kind(Kind::UnsupportedCodingParameter, std::move(s)); }
  static Jp2Error dwt_buffer_mismatch(uint64_t expected, uint64_t got) { return pair_kind(Kind::DwtBufferMismatch, expected, got); }
  static Jp2Error arithmetic_overflow(std::string s) { return text_kind(Kind::ArithmeticOverflow, std::move(s)); }
  static Jp2Error data_size_mismatch(uint64_t expected, uint64_t got) { return pair_kind(Kind::DataSizeMismatch, expected, got); }
  static Jp2Error invalid_geojp2(std::string s) { return text_kind(Kind::InvalidGeoJp2, std::move(s)); }
  static Jp2Error not_implemented(std::string s) { return text_kind(Kind::NotImplemented, std::move(s)); }

  Kind kind() const { return kind_; }
  // The text field of the text variants; the message of InvalidBox and InvalidCodestream.
  const std::string& message() const { return text_; }
  const std::string& box_type() const { return box_type_; }
  // InvalidCodestream offset; InvalidDimensions width; first number of the pair variants.
  uint64_t offset() const { return a_; }
  uint64_t first() const { return a_; }
  uint64_t second() const { return b_; }
  uint16_t components() const { return components_; }
  uint8_t bits() const { return bits_; }
  bool is_signed() const { return signed_; }
  const kxbase::IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // The display text users see.
  std::string text() const;

 private:
  explicit Jp2Error(Kind k) : kind_(k) {}
  static Jp2Error text_kind(Kind k, std::string s) { Jp2Error e(k); e.text_ = std::move(s); return e; }
  static Jp2Error pair_kind(Kind k, uint64_t a, uint64_t b) { Jp2Error e(k); e.a_ = a; e.b_ = b; return e; }

  Kind kind_;
  std::optional<kxbase::IoError> io_;
  std::string text_, box_type_;
  uint64_t a_ = 0, b_ = 0;
  uint16_t components_ = 0;
  uint8_t bits_ = 0;
  bool signed_ = false;
};

template <class T>
using Jp2Result = kxbase::Result<T, Jp2Error>;

}  // namespace kxraster::formats::jpeg2000_core

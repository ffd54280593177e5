#include "raster_lib/raster_error.h"

namespace kxraster {
namespace {

const char* kind_name(RasterError::Kind k) {
  static const char* const names[] = {"Io", "UnknownFormat", "MissingField", "ParseError",
                                      "InvalidDimensions", "OutOfBounds", "UnsupportedDataType",
                                      "CorruptData", "Other", "NotImplemented"};
  return names[static_cast<int>(k)];
}

// A text in the debug form: double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 0x10) out += kHex[u >> 4];
          out += kHex[u & 0xf];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

constexpr const char* kTimes = "\xC3\x97";  // U+00D7 MULTIPLICATION SIGN

}  // namespace

std::string RasterError::text() const {
  using K = Kind;
  switch (kind_) {
    case K::Io: return "I/O error: " + io_->text();
    case K::UnknownFormat: return "unknown raster format: " + text_;
    case K::MissingField: return "missing required header field: " + text_;
    case K::ParseError:
      return "parse error in field '" + text_ + "': got '" + value_ + "', expected " + expected_;
    case K::InvalidDimensions:
      return "invalid dimensions: " + std::to_string(cols_) + kTimes + std::to_string(rows_);
    case K::OutOfBounds:
      return "pixel (" + std::to_string(band_) + "," + std::to_string(col_) + "," +
             std::to_string(row_) + ") is out of bounds (" + std::to_string(bands_) + kTimes +
             std::to_string(cols_) + kTimes + std::to_string(rows_) + ")";
    case K::UnsupportedDataType: return "data type not supported by this format: " + text_;
    case K::CorruptData: return "corrupt data: " + text_;
    case K::Other:
    case K::NotImplemented: return text_;
  }
  return text_;
}

std::string RasterError::debug() const {
  using K = Kind;
  const std::string name = kind_name(kind_);
  switch (kind_) {
    case K::Io: return name + "(" + io_->debug() + ")";
    case K::ParseError:
      return name + " { field: " + quoted(text_) + ", value: " + quoted(value_) +
             ", expected: " + quoted(expected_) + " }";
    case K::InvalidDimensions:
      return name + " { cols: " + std::to_string(cols_) + ", rows: " + std::to_string(rows_) + " }";
    case K::OutOfBounds:
      return name + " { band: " + std::to_string(band_) + ", col: " + std::to_string(col_) +
             ", row: " + std::to_string(row_) + ", bands: " + std::to_string(bands_) +
             ", cols: " + std::to_string(cols_) + ", rows: " + std::to_string(rows_) + " }";
    default: return name + "(" + quoted(text_) + ")";
  }
}

}  // namespace kxraster

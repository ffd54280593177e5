#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core {

std::string Jp2Error::text() const {
  using std::to_string;
  switch (kind_) {
    case Kind::Io: return "I/O error: " + (io_ ? io_->text() : std::string());
    case Kind::NotJp2: return "Not a JPEG 2000 file: " + text_;
    case Kind::InvalidBox: return "Invalid JP2 box '" + box_type_ + "': " + text_;
    case Kind::InvalidCodestream: return "Invalid codestream at offset " + to_string(a_) + ": " + text_;
    case Kind::InvalidDimensions:
      return "Invalid image dimensions: " + to_string(a_) + "\u00d7" + to_string(b_) + "\u00d7" + to_string(components_);
    case Kind::ComponentOutOfRange:
      return "Component " + to_string(a_) + " out of range (image has " + to_string(b_) + " components)";
    case Kind::UnsupportedBitDepth: return "Unsupported bit depth: " + to_string(bits_);
    case Kind::UnsupportedSampleFormat:
      return std::string("Unsupported sample format: signed=") + (signed_ ? "true" : "false") + ", bits=" + to_string(bits_);
    case Kind::UnsupportedCodingParameter: return "Unsupported coding parameter: " + text_;
    case Kind::DwtBufferMismatch: return "DWT buffer size mismatch: expected " + to_string(a_) + ", got " + to_string(b_);
    case Kind::ArithmeticOverflow: return "Arithmetic overflow: " + text_;
    case Kind::DataSizeMismatch: return "Data size mismatch: expected " + to_string(a_) + " samples, got " + to_string(b_);
    case Kind::InvalidGeoJp2: return "Invalid GeoJP2 metadata: " + text_;
    case Kind::NotImplemented: return "Not yet implemented: " + text_;
  }
  return {};
}

}  // namespace kxraster::formats::jpeg2000_core

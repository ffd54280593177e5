#include "geotiff_lib/error/geotiff_error.h"

namespace kxgeotiff {

std::string GeoTiffError::text() const {
  using std::to_string;
  switch (kind_) {
    case Kind::Io: return "I/O error: " + io_->text();
    case Kind::InvalidTiff: return "Invalid TIFF file: " + text_;
    case Kind::InvalidIfdEntry: return "Invalid IFD entry: " + text_;
    case Kind::MissingTag: return "Missing required tag: " + text_ + " (" + to_string(a_) + ")";
    case Kind::UnsupportedTagValue: return "Unsupported tag value for " + text_ + ": " + to_string(a_);
    case Kind::Compression: return "Compression error (" + text_ + "): " + detail_;
    case Kind::UnsupportedCompression: return "Unsupported compression: " + to_string(a_);
    case Kind::UnsupportedSampleFormat:
      return "Unsupported sample format: " + to_string(a_) + " bits, format=" + to_string(b_);
    case Kind::InvalidDimensions:
      return "Invalid image dimensions: " + to_string(a_) + "x" + to_string(b_) + "x" + to_string(c_);
    case Kind::BandOutOfRange:
      return "Band index " + to_string(a_) + " out of range (file has " + to_string(b_) + " bands)";
    case Kind::CorruptData: return "Corrupt image data at " + text_ + ": " + detail_;
    case Kind::InvalidGeoKey: return "Invalid GeoKey directory: " + text_;
    case Kind::DataSizeMismatch:
      return "Data size mismatch: expected " + to_string(a_) + " samples, got " + to_string(b_);
  }
  return text_;
}

}  // namespace kxgeotiff

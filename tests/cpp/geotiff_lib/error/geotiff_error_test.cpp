#include "geotiff_lib/error/geotiff_error.h"

#include <gtest/gtest.h>

#include <vector>

namespace kxgeotiff {
namespace {

TEST(GeoTiffError, EveryKindPrintsItsFixedMessage) {
  using kxbase::IoError;
  using kxbase::IoErrorKind;
  struct Case {
    GeoTiffError error;
    GeoTiffError::Kind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"), GeoTiffError::Kind::Io,
       "I/O error: failed to fill whole buffer"},
      {GeoTiffError::invalid_tiff("Bad TIFF magic: 44"), GeoTiffError::Kind::InvalidTiff,
       "Invalid TIFF file: Bad TIFF magic: 44"},
      {GeoTiffError::invalid_ifd_entry("x"), GeoTiffError::Kind::InvalidIfdEntry, "Invalid IFD entry: x"},
      {GeoTiffError::missing_tag("ImageWidth", 256), GeoTiffError::Kind::MissingTag,
       "Missing required tag: ImageWidth (256)"},
      {GeoTiffError::unsupported_tag_value("SamplesPerPixel", 70000), GeoTiffError::Kind::UnsupportedTagValue,
       "Unsupported tag value for SamplesPerPixel: 70000"},
      {GeoTiffError::compression("PackBits", "Replicate run at end of input"), GeoTiffError::Kind::Compression,
       "Compression error (PackBits): Replicate run at end of input"},
      {GeoTiffError::unsupported_compression(50002), GeoTiffError::Kind::UnsupportedCompression,
       "Unsupported compression: 50002"},
      {GeoTiffError::unsupported_sample_format(32, 3), GeoTiffError::Kind::UnsupportedSampleFormat,
       "Unsupported sample format: 32 bits, format=3"},
      {GeoTiffError::invalid_dimensions(0, 10, 65535), GeoTiffError::Kind::InvalidDimensions,
       "Invalid image dimensions: 0x10x65535"},
      {GeoTiffError::band_out_of_range(3, 3), GeoTiffError::Kind::BandOutOfRange,
       "Band index 3 out of range (file has 3 bands)"},
      {GeoTiffError::corrupt_data("tile (1, 0)", "tile data out of range"), GeoTiffError::Kind::CorruptData,
       "Corrupt image data at tile (1, 0): tile data out of range"},
      {GeoTiffError::invalid_geo_key("GeoKeyDirectory must have at least 4 header words"),
       GeoTiffError::Kind::InvalidGeoKey,
       "Invalid GeoKey directory: GeoKeyDirectory must have at least 4 header words"},
      {GeoTiffError::data_size_mismatch(18446744073709551615ull, 0), GeoTiffError::Kind::DataSizeMismatch,
       "Data size mismatch: expected 18446744073709551615 samples, got 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
  }
  EXPECT_NE(cases[0].error.io_error(), nullptr);
  EXPECT_EQ(cases[1].error.io_error(), nullptr);
}

}  // namespace
}  // namespace kxgeotiff

// TIFF, GeoTIFF and GDAL tag numbers that the library reads or writes, and
// the kind of a file's samples (tag 339).
#pragma once

#include <cstdint>
#include <string_view>

namespace kxgeotiff {

namespace tag {
inline constexpr uint16_t kNewSubfileType = 254;
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kPhotometricInterpretation = 262;
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kSamplesPerPixel = 277;
inline constexpr uint16_t kRowsPerStrip = 278;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kXResolution = 282;
inline constexpr uint16_t kYResolution = 283;
inline constexpr uint16_t kPlanarConfiguration = 284;
inline constexpr uint16_t kSoftware = 305;
inline constexpr uint16_t kPredictor = 317;
inline constexpr uint16_t kTileWidth = 322;
inline constexpr uint16_t kTileLength = 323;
inline constexpr uint16_t kTileOffsets = 324;
inline constexpr uint16_t kTileByteCounts = 325;
inline constexpr uint16_t kExtraSamples = 338;
inline constexpr uint16_t kSampleFormat = 339;
inline constexpr uint16_t kJpegTables = 347;
inline constexpr uint16_t kModelPixelScale = 33550;
inline constexpr uint16_t kModelTiepoint = 33922;
inline constexpr uint16_t kGeoKeyDirectory = 34735;
inline constexpr uint16_t kGeoDoubleParams = 34736;
inline constexpr uint16_t kGeoAsciiParams = 34737;
inline constexpr uint16_t kGdalMetadata = 42112;
inline constexpr uint16_t kGdalNodata = 42113;
}  // namespace tag

// The kind of a file's samples; its printed name is the enumerator's name.
enum class SampleFormat : uint8_t { Uint, Int, IeeeFloat, Undefined };

// TIFF codes 1, 2 and 3; every other code is Undefined.
constexpr SampleFormat sample_format_from_code(uint64_t code) {
  switch (code) {
    case 1: return SampleFormat::Uint;
    case 2: return SampleFormat::Int;
    case 3: return SampleFormat::IeeeFloat;
    default: return SampleFormat::Undefined;
  }
}

// The code written in tag 339: 1, 2, 3 or 4.
constexpr uint16_t sample_format_code(SampleFormat f) { return static_cast<uint16_t>(static_cast<uint8_t>(f) + 1); }

constexpr std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::Uint: return "Uint";
    case SampleFormat::Int: return "Int";
    case SampleFormat::IeeeFloat: return "IeeeFloat";
    case SampleFormat::Undefined: return "Undefined";
  }
  return "Undefined";
}

}  // namespace kxgeotiff

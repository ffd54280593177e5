// GeoJp2Writer: writes one image of pixel-interleaved samples as a JP2 file
// with optional GeoJP2 georeferencing and XML.
//
// Two tile-data layouts: the standard one (packets any JPEG 2000 decoder
// reads; the default) and the codec's own single-block layout, kept for
// callers that ask for it and marked so the reader recognises it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/geojp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/types/color_space.h"

namespace kxraster::formats::jpeg2000_core {

// Lossless: reversible 5/3 wavelet, no quantisation. Lossy: irreversible 9/7
// wavelet with scalar quantisation driven by quality_db (decibels).
struct CompressionMode {
  enum class Kind : uint8_t { Lossless, Lossy };
  Kind kind = Kind::Lossless;
  float quality_db = 0.0f;  // Lossy only

  static CompressionMode lossless() { return {}; }
  static CompressionMode lossy(float quality_db) { return {Kind::Lossy, quality_db}; }
  bool is_lossless() const { return kind == Kind::Lossless; }
  bool operator==(const CompressionMode&) const = default;
};

enum class CodestreamLayout : uint8_t {
  Standard,           // one tile, LRCP, one layer, 64 x 64 code-blocks, standard tier-1/tier-2 coding
  LegacySingleBlock,  // each component plane coded as one private block stream (see legacy_mark.h)
};

struct GeoJp2Writer {
  std::optional<std::array<double, 6>> geo_transform;  // affine transform, GeoJP2 order
  std::optional<double> nodata;                         // GDAL_NODATA of the GeoJP2 payload
  std::optional<std::string> comment;                   // COM segment
  std::optional<std::string> xml;                       // "xml " box
  CompressionMode compression = CompressionMode::lossless();
  std::optional<uint16_t> epsg;                         // GeoKey
  // GeoKeys of any CRS, made by a caller that knows CRSs; replaces `epsg`.
  std::optional<geo_meta::GeoKeyBlock> geo_keys;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t components = 1;
  bool is_signed = false;                               // set by the typed entry points
  ColorSpace color_space = ColorSpace::Greyscale;
  uint8_t bit_depth = 8;                                // set by the typed entry points
  uint8_t decomp_levels = 5;
  uint8_t xcb = 4;                                      // code-block exponents as written in COD
  uint8_t ycb = 4;
  CodestreamLayout layout = CodestreamLayout::Standard;

  // Typed entry points: set bit depth and signedness, validate, widen the
  // pixel-interleaved samples to 32-bit integers and write the file (through
  // a temporary sibling, so a failure leaves no partial file).
  Jp2Result<void> write_u8(const std::string& path, std::span<const uint8_t> samples);
  Jp2Result<void> write_u16(const std::string& path, std::span<const uint16_t> samples);
  Jp2Result<void> write_i16(const std::string& path, std::span<const int16_t> samples);
  Jp2Result<void> write_f32(const std::string& path, std::span<const float> samples);
  Jp2Result<void> write_f64(const std::string& path, std::span<const double> samples);

  // Parameter checks, in order: dimensions, decomposition levels, colour
  // space against the component count, lossy quality, sample count.
  Jp2Result<void> validate(uint64_t sample_count) const;

  // The whole JP2 file (boxes around the codestream) appended to `out`.
  Jp2Result<void> write_raw(std::vector<uint8_t>& out, std::span<const int32_t> samples) const;

  // The codestream alone, SOC to EOC, in the writer's layout.
  Jp2Result<std::vector<uint8_t>> encode_codestream(std::span<const int32_t> samples) const;
};

}  // namespace kxraster::formats::jpeg2000_core

// JPEG 2000 files as rasters: reading through the codec's decoder and
// writing through GeoJp2Writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "raster_lib/formats/jpeg2000_core/types/color_space.h"
#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::jpeg2000 {

struct Jpeg2000WriteOptions {
  std::optional<jpeg2000_core::CompressionMode> compression;  // unset: lossy at 35 dB
  std::optional<uint8_t> levels;  // unset: min(floor(log2(min(cols, rows))), 5); set values above 15 become 15
  std::optional<jpeg2000_core::ColorSpace> color_space;  // unset: from the band count
  // The codec's own single-block layout instead of standard packets; only
  // this codec reads such files.
  jpeg2000_core::CodestreamLayout layout = jpeg2000_core::CodestreamLayout::Standard;
  // GeoKeys for the raster's CRS, from a caller that can make them for any
  // CRS; unset: the raster's EPSG code alone.
  std::optional<jpeg2000_core::geo_meta::GeoKeyBlock> geo_keys;
};

// A JP2 file or bare codestream as a raster, with the metadata pairs
// "jpeg2000_compression", "jpeg2000_color_space" and "color_interpretation".
RasterResult<Raster> read(const std::string& path);

RasterResult<void> write_with_options(const Raster& raster, const std::string& path,
                                      const Jpeg2000WriteOptions& options);

}  // namespace kxraster::formats::jpeg2000

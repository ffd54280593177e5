// Packed RGB rasters: one 32-bit unsigned band whose samples hold red in
// bits 0-7, green in 8-15 and blue in 16-23, marked by the metadata pair
// color_interpretation = packed_rgb. The GeoTIFF and JPEG 2000 writers store
// them as three 8-bit bands.
#pragma once

#include <cstdint>
#include <vector>

#include "raster_lib/raster.h"

namespace kxraster::formats::geotiff {

// One band of U32 whose first "color_interpretation" pair (key and value in
// any ASCII case) says "packed_rgb".
bool raster_is_packed_rgb(const Raster& raster);

// Red, green, blue bytes per pixel, in pixel order; samples of another
// storage type are truncated and clamped into 32 bits first (NaN gives 0).
std::vector<uint8_t> raster_to_chunky_u8_from_packed_rgb(const Raster& raster);

}  // namespace kxraster::formats::geotiff

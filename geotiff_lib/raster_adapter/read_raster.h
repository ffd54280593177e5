// The raster model's view of a GeoTIFF: formats::geotiff::read turns a
// GeoTIFF or BigTIFF file into a kxraster Raster with its extent, EPSG code,
// nodata value and what was learned about the file as metadata pairs, and
// rewrites the values into physical units when the GDAL metadata (scale and
// offset) or the vertical unit GeoKey call for it.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxgeotiff::formats::geotiff {

// Errors: Other "GeoTIFF read error: {}" when the file cannot be opened or
// its structure is invalid, UnsupportedDataType "unsupported GeoTIFF sample
// format/bits combo: format={}, bits={}", Other "GeoTIFF decode error: {}"
// when a band cannot be decoded, InvalidDimensions when the decoded samples
// do not fill the raster.
kxraster::RasterResult<kxraster::Raster> read(const std::string& path);

}  // namespace kxgeotiff::formats::geotiff

// read_geotiff: reads the first image of a local GeoTIFF or BigTIFF file
// whole into a north-up raster.
#pragma once

#include <string>

#include <vector>

#include "core/band_attributes.h"
#include "core/error.h"
#include "core/raster_mask.h"
#include "raster_lib/raster.h"

namespace gorvex::geotiff {

struct GeoTiffRead {
  kxraster::Raster raster;
  // The file has a parsable GDAL_NODATA tag.
  bool nodata_declared = false;
  // Scale, offset, description and items of each band (empty: none has any).
  std::vector<BandAttributes> bands = {};
  // The file's mask image, or its .msk side file's (empty: none).
  RasterMask mask = {};
};

// Geo information from the tag scan, pixels decoded on scoped threads. A
// south-up grid has its rows reversed, a rotated one keeps its affine, a
// west-oriented one is Unsupported; decoder failures are InvalidData
// "<path>: <message>".
Result<GeoTiffRead> read_geotiff(const std::string& path);
// read_geotiff without the mask.
Result<GeoTiffRead> read_geotiff_image(const std::string& path);

// 16-bit IEEE floats widened to 32-bit floats (exact).
float half_to_float(uint16_t h);

}  // namespace gorvex::geotiff

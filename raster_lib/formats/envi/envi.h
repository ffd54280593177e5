// ENVI rasters: raw band data (bsq, bil or bip) beside an "ENVI" text header
// of "key = value" lines. Settings the raster model has no field for travel
// as metadata so a raster read and written again keeps them.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::envi {

// `path` is the header or the data file.
RasterResult<Raster> read(const std::string& path);
RasterResult<void> write(const Raster& raster, const std::string& path);

// The data file of a header: <base>.img/.dat/.bin/.raw or <base>, the first
// that exists, else <base>.img.
std::string envi_data_path(const std::string& header_path);

}  // namespace kxraster::formats::envi

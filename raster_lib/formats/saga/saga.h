// SAGA grids: an .sgrd text header, raw samples in the .sdat beside it (rows
// south first unless TOPTOBOTTOM), CRS text in a .prj.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::saga {

// A path ending in ".sdat" reads the .sgrd of the same base; any other path
// is the header itself.
RasterResult<Raster> read(const std::string& path);
// Band count and sample type are checked before any file is created.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::saga

// Esri ASCII grids: "key value" header lines (ncols, nrows, the lower-left
// corner or centre, cellsize, an optional nodata value), then the cell values
// north to south, with the CRS text in a .prj beside the grid.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::esri_ascii {

RasterResult<Raster> read(const std::string& path);
// Single-band rasters only, refused before anything is created; the grid is
// written to a temporary sibling and renamed.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::esri_ascii

// GRASS ASCII grid: "key: value" header lines (region edges, rows, cols, an
// optional null marker and cell type), then the cell values north to south,
// with the CRS text in a .prj beside the grid.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::grass_ascii {

RasterResult<Raster> read(const std::string& path);
// Single-band rasters only; the band count is checked before anything is
// created, and the grid is written to a temporary sibling and renamed, so a
// refused or failed write leaves an existing file as it was.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::grass_ascii

// ArcInfo binary grids in this library's own untiled layout: a directory
// holding hdr.adf, dblbnd.adf, w001001.adf (big-endian 32-bit floats behind
// an 8-byte prefix), w001001x.adf, sta.adf and prj.adf.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::esri_binary {

// `path` is the grid directory or any file inside it.
RasterResult<Raster> read(const std::string& path);
// Into the directory `path` (or the one holding `path` when it ends in .adf).
// Each member file is replaced whole; a grid without CRS removes an old prj.adf.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::esri_binary

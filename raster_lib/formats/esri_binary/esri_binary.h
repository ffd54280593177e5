// ArcInfo binary grids: a directory holding hdr.adf (cell type and tile
// layout), dblbnd.adf (bounds), sta.adf (statistics), w001001x.adf (tile
// index), w001001.adf (tiles) and prj.adf. Integer grids are read as int32
// with the format's missing-cell marker -2147483647 as nodata, float grids as
// float32 with -3.4028234663852886e+38.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::esri_binary {

// `path` is the grid directory or any file inside it. Grids in the untiled
// layout of earlier versions of this library are read too.
RasterResult<Raster> read(const std::string& path);
// Into the directory `path` (or the one holding `path` when it ends in .adf).
// Integer rasters become integer grids, float rasters float32 grids; cells
// equal to the nodata value (and NaN cells) become the format's marker. Each
// member file is replaced whole; a grid without CRS removes an old prj.adf.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::esri_binary

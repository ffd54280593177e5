// Esri float grids: raw 32-bit floats in a .flt file described by a .hdr
// text header (Esri ASCII or BIL key style), CRS text in a .prj beside the
// header.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::esri_float {

// The header is `path` when it ends in .hdr (any case), else `path` with the
// extension hdr; the data is always the .flt beside the header.
RasterResult<Raster> read(const std::string& path);
// Little-endian samples. Single band only, refused before anything is made.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::esri_float

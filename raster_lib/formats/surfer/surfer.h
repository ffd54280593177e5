// Surfer grids: the "DSAA" text form and the little-endian "DSRB" binary
// form, one band of 64-bit floats stored south row first, with the CRS text
// in a .prj beside the grid. Both forms mark blanks with 1.70141e38. Their
// ranges and origins are nodes, the centres of the edge cells.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::surfer {

// The blank value of both forms.
inline constexpr double kBlank = 1.70141e38;

RasterResult<Raster> read(const std::string& path);
// The binary form when metadata "surfer_format" is "surfer7" or "dsrb"
// (case ignored), the text form otherwise. Single band only; the text form
// needs at least 2 columns and 2 rows. NaN cells are written as blanks.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::surfer

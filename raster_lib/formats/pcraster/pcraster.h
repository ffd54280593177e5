// PCRaster CSF maps: a 256-byte header, then one band of cells in the map's
// cell representation. The value scale and cell representation travel as
// metadata ("pcraster_valuescale", "pcraster_cellrepr") so a map read and
// written again keeps its profile.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::pcraster {

RasterResult<Raster> read(const std::string& path);
// Every cell is checked against the profile before the file is created, so a
// refused write leaves an existing map as it was.
RasterResult<void> write(const Raster& raster, const std::string& path);

}  // namespace kxraster::formats::pcraster

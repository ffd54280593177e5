// Raster assembly from a grid description and typed samples.
#pragma once

#include "raster_lib/raster.h"
#include "raster_lib/raster_data.h"

namespace gorvex::pixel {

// Builds a Raster around `samples`. When their count is cols × rows × bands
// (bands 0 taken as 1) and their type is the config's, the samples are moved
// in as they are: no copy, no conversion. Samples of the right count but
// another type are converted into the config's type; a wrong count is the
// raster library's InvalidDimensions error.
kxraster::RasterResult<kxraster::Raster> raster_from_data(kxraster::RasterConfig config, kxraster::RasterData samples);

}  // namespace gorvex::pixel

#include "geotiff_lib/raster_adapter/install.h"

#include "geotiff_lib/raster_adapter/read_raster.h"
#include "raster_lib/registry/geotiff_codec.h"

namespace kxgeotiff {

void install_raster_codec() { kxraster::geotiff_codec::install_reader(&formats::geotiff::read); }

}  // namespace kxgeotiff

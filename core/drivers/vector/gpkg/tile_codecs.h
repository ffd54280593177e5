// Encoders of GeoPackage image tiles: the shared PNG and JPEG encoders.
#pragma once

#include "raster_lib/image/codecs.h"

namespace gorvex::drivers::gpkg {

using kxraster::image::encode_jpeg;

}  // namespace gorvex::drivers::gpkg

// Encoders of GeoPackage image tiles: the shared PNG and JPEG encoders.
#pragma once

#include "core/image/codecs.h"

namespace gorvex::drivers::gpkg {

using image::encode_jpeg;

}  // namespace gorvex::drivers::gpkg

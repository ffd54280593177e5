// The TIFF predictors live in the GeoTIFF codec library, which reads the
// same files; the core's decoder calls that one copy.
#pragma once

#include "geotiff_lib/predictor/predictor.h"

namespace gorvex::geotiff {
using kxgeotiff::undo_floating_point;
using kxgeotiff::undo_horizontal;
}  // namespace gorvex::geotiff

// Opening a .gpkg path: its vector layers as a vector dataset. A file with
// raster tile tables and no vector content is refused until GeoPackage
// rasters can be read ("GPKG files cannot be read yet").
#pragma once

#include <string>

#include "core/dataset.h"

namespace gorvex::drivers::gpkg {

Result<Dataset> open(const std::string& path, const VectorOpenOptions& options);

}  // namespace gorvex::drivers::gpkg

// Opening a .gpkg path: a file with raster tables and no vector content is
// a raster dataset; anything else is read as a vector dataset.
#pragma once

#include <string>

#include "core/dataset.h"

namespace gorvex::drivers::gpkg {

Result<Dataset> open(const std::string& path, const VectorOpenOptions& options);

}  // namespace gorvex::drivers::gpkg

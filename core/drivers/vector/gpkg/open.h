// Opening a .gpkg path: a file with raster tables and no vector content is
// a raster dataset; anything else is read as a vector dataset.
#pragma once

#include <string>

#include "core/dataset.h"
#include "core/drivers/vector/gpkg/reader.h"

namespace gorvex::drivers::gpkg {

// options.row_filter drops rows while they are read (see read_db).
Result<Dataset> open(const std::string& path, const VectorOpenOptions& options);

}  // namespace gorvex::drivers::gpkg

// Gridded XYZ text: one "x y z" point per line, points on the cell centres
// of a regular grid. No CRS or nodata in the file; the writer puts the CRS
// in a PAM side file.
#pragma once

#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::xyz {

// One band of the smallest of U8, I16, I32, F32 and F64 that holds every z
// exactly; cells without a point are 0.
Result<RasterDataset> read(const std::string& path);

// Every cell centre, north row first; integers as integers, floats as the
// shortest text of their own width.
Result<void> write(const kxraster::Raster& raster, const std::string& path);

}  // namespace gorvex::drivers::xyz

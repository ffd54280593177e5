// SAGA grid: a "KEY = value" header (.sgrd), raw samples of one band
// (.sdat, south row first unless the header says otherwise) and a .prj.
#pragma once

#include <optional>
#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::saga {

// Takes the header, the data file or any path with their stem.
Result<RasterDataset> read(const std::string& path);

// One band of square cells; I8 is written as I16, 64-bit integers as F64.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

}  // namespace gorvex::drivers::saga

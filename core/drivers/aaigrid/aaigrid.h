// Esri ASCII grid (.asc): a keyword header, then the cell values as decimal
// text, north row first; the CRS in a .prj side file.
#pragma once

#include <optional>
#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::aaigrid {

// One band, I32 unless the values or the nodata need F32; I64 for integers
// beyond 32 bits, F64 for values no other type holds (integers beyond 64
// bits, nodata beyond the float range).
Result<RasterDataset> read(const std::string& path);

// Writes the grid and its .prj (or removes an older .prj when the raster has
// no CRS). One band only.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

// Value text of floating samples and of floating nodata values: the shortest
// text of the value (as a 32-bit float for F32), ".0" appended to finite
// integral values so they read back as floats.
std::string float_text(kxraster::DataType type, double v);

}  // namespace gorvex::drivers::aaigrid

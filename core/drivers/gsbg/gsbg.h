// Surfer 6 binary grid: a 56-byte little-endian header ("DSBB", node counts,
// node extent, value range) and 32-bit float node values, south row first.
// Nodes are cell centres; 1.70141e38 marks a blank node.
#pragma once

#include <optional>
#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::gsbg {

// The blank value as read back (the float 1.70141e38 widened).
inline constexpr double kBlank = 1.701410009187828e38;

// True when the file begins with "DSBB"; never fails.
bool is_gsbg(const std::string& path);

Result<RasterDataset> read(const std::string& path);

// One band of at least 2 × 2 and at most 32767 × 32767 cells. NaN cells and
// cells equal to the nodata value become blanks. The CRS goes into a PAM side
// file; an older .prj beside the grid is removed.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

}  // namespace gorvex::drivers::gsbg

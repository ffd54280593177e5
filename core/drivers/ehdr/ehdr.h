// ESRI raw rasters (.bil, .bip, .bsq, .flt): a headerless data file, a
// keyword header with the same stem (.hdr) and a .prj side file.
#pragma once

#include <optional>
#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::ehdr {

// True when the data file has a keyword header (not an ENVI one) naming ncols.
bool is_ehdr(const std::string& path);

// Takes the data file.
Result<RasterDataset> read(const std::string& path);

// Band-interleaved by line, little-endian; F64 is written as F32, 64-bit
// integers are refused.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

}  // namespace gorvex::drivers::ehdr

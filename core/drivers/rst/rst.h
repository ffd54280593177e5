// Idrisi raster: raw little-endian samples (.rst) and a "key : value"
// documentation file (.rdc); the CRS is named by its reference system,
// resolved through a few built-in names or a .ref file beside the data.
#pragma once

#include <optional>
#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::rst {

// Takes the data file, the documentation file or any path with their stem.
Result<RasterDataset> read(const std::string& path);

// One band of byte, 16-bit integer or 32-bit float samples, or three byte
// bands (RGB24).
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

// The CRS of a reference-system name ("latlong", "utm-33n", or the stem of a
// .ref file in the folder of `path`); none when it names none. The caller
// checks that a .ref name is a bare file name.
std::optional<kxraster::CrsInfo> crs_from_ref(std::string_view name, const std::string& path);

}  // namespace gorvex::drivers::rst

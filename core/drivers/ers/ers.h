// ER Mapper raster: a header (.ers) of nested "Name Begin" / "Name End"
// blocks of "Key = value" entries, and a headerless data file of
// band-interleaved-by-line samples.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::ers {

// Takes the header. A DataFile entry must be a bare file name beside it.
Result<RasterDataset> read(const std::string& path);

// The header and a data file named like it without extension; CRSs the
// header cannot name go into a PAM side file. 64-bit integers are refused.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

// The CRS of a coordinate space's projection and datum names.
std::optional<kxraster::CrsInfo> crs_from_erm(std::string_view projection, std::string_view datum);

// An angle as "d:m:s" or a plain number.
std::optional<double> dms(std::string_view text);

}  // namespace gorvex::drivers::ers

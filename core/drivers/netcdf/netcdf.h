// netCDF rasters: one variable of a classic (CDF-1, CDF-2, CDF-5) or
// netCDF-4 (HDF5) file read through libnetcdf as a raster, and rasters
// written as classic files by our own encoder with CF-1.5 coordinates and a
// grid-mapping variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::netcdf {

// The named variable, or the first candidate (two or more dimensions, a
// primitive type, not a cell-bounds variable) when none is named. Errors
// name `shown_path` (the path as the caller wrote it; `path` when empty).
Result<RasterDataset> read(const std::string& path, const std::optional<std::string>& variable,
                           std::string_view shown_path = {});

struct Subdataset {
  std::string path;
  std::string variable;
  bool operator==(const Subdataset&) const = default;
};
// `NETCDF:"path":var` or `NETCDF:path:var` (prefix in any letter case);
// none for any other text.
std::optional<Subdataset> parse_subdataset(std::string_view name);

// The first bytes of a file are the HDF5 signature or begin with "CDF".
bool has_signature(std::string_view head);
// has_signature of the file's first 8 bytes; false when it has fewer or
// cannot be opened.
bool is_netcdf(const std::string& path);

// FORMAT "NC" (default), "NC2", "NC5" or "CDF5" in any letter case; other
// texts give InvalidArgument before anything is written. The file is built
// in memory and renamed into place.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                   const std::optional<std::string>& format);

}  // namespace gorvex::drivers::netcdf

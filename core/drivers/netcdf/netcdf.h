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

// `HDF5:"path"://dataset` or `HDF5:path://dataset` (prefix in any letter
// case; the dataset after the last "://" when the path is not quoted): one
// dataset of a plain HDF5 file. `dataset` is the absolute HDF5 path ("/a/b").
struct Hdf5Subdataset {
  std::string path;
  std::string dataset;
  bool operator==(const Hdf5Subdataset&) const = default;
};
std::optional<Hdf5Subdataset> parse_hdf5_subdataset(std::string_view name);

// One dataset of an HDF5 file as it is stored, without netCDF's
// conventions: two dimensions are one band, three are bands, rows and
// columns; integers and IEEE floats of every width in their own type; its
// _FillValue attribute as nodata; pixel space and no CRS (plain HDF5 has no
// georeferencing). Other types and shapes give Unsupported, a missing
// dataset InvalidData naming it.
Result<RasterDataset> read_hdf5_dataset(const std::string& path, const std::string& dataset,
                                        std::string_view shown_path = {});

// The first bytes of a file are the HDF5 signature or begin with "CDF".
bool has_signature(std::string_view head);
// has_signature of the file's first 8 bytes; false when it has fewer or
// cannot be opened.
bool is_netcdf(const std::string& path);

// FORMAT "NC" (default), "NC2", "NC5" or "CDF5" in any letter case; other
// texts give InvalidArgument before anything is written. The file is built
// in memory and renamed into place. A scale and offset that every band
// shares are written as the data variable's scale_factor and add_offset.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                   const std::optional<std::string>& format, const std::vector<BandAttributes>& bands = {});

}  // namespace gorvex::drivers::netcdf

// The core's own raster drivers: which reader takes a local file, which
// writer takes a driver, and the subdataset names ("GPKG:path:table",
// "NETCDF:...", "HDF5:...").
//
// Each entry point answers in one of three ways: std::nullopt (not handled:
// nothing was read or written, the caller tries its next candidate), a value,
// or an Error (a driver was chosen and failed; the caller must not try
// another).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/error.h"
#include "core/formats.h"

namespace gorvex::drivers {

template <class T>
using Answer = std::optional<Result<T>>;

// The reader of a local raster file: raw rasters by their header files,
// the rest by signature or by `ext`, the driver the caller settled on.
Answer<RasterDataset> read(const std::string& path, std::optional<formats::RasterDriver> ext);
// The same with the driver the path's extension names.
Answer<RasterDataset> read(const std::string& path);

// Whether a text file begins with a GRASS ASCII grid header key ("north:",
// "south:", "east:", "west:", "rows:" or "cols:", any case): such grids have
// no extension of their own and often borrow the Esri grids' ".asc".
bool is_grass_ascii(const std::string& path);

// The Surfer driver of a file the raster library reads, by its first bytes:
// GSAG for the text form ("DSAA"), GS7BG for the Surfer 7 form ("DSRB"),
// `otherwise` for anything else.
formats::RasterDriver surfer_form(const std::string& path, formats::RasterDriver otherwise);

// The writer of `driver`. GTiff, COG, AIG, GSAG, GS7BG, HFA, VRT,
// STACIT and GDAL are not handled here.
Answer<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                   formats::RasterDriver driver, const RasterWriteOptions& options);

// A GeoPackage subdataset name split into its path and table: the prefix
// "GPKG:" or "gpkg:" (exact), the rest split at its last ':'; none when
// either part would be empty.
struct GpkgSubdataset {
  std::string path;
  std::string table;
  bool operator==(const GpkgSubdataset&) const = default;
};
std::optional<GpkgSubdataset> parse_gpkg_subdataset(std::string_view name);

// Opens a subdataset name; not handled for any other text.
Answer<RasterDataset> open_subdataset(std::string_view name);

}  // namespace gorvex::drivers

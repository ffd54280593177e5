// A raster as a GeoPackage tile pyramid: 256 x 256 tiles at every zoom level
// down to one tile, made by nearest-centre decimation. Byte rasters of 1 to 4
// bands become PNG (or JPEG) image tiles; one band of Int16 or UInt16 becomes
// a 16-bit PNG gridded coverage and one band of Float32 a TIFF gridded
// coverage, with per-tile statistics.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::gpkg {

// `tile_format`: PNG or JPEG for Byte data, png (16-bit) or tiff (Float32)
// for coverages; none chooses by data type. The creation option
// "raster_table" names the table (else the file stem, else "raster").
Result<void> add_raster(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                        const std::optional<std::string>& tile_format,
                        const std::vector<std::pair<std::string, std::string>>& creation_options);

// The text with &, <, >, " and ' as XML entities.
std::string escape_xml(std::string_view text);

}  // namespace gorvex::drivers::gpkg

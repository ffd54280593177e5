// ENVI raster: a headerless data file of raw samples and a text header
// ("ENVI" first, then "key = value" entries, values in braces spanning lines).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset.h"
#include "core/drivers/common/side_files.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::envi {

// The ENVI header that belongs to a path (the path itself when it is a .hdr
// beginning with "ENVI", else image.dat.hdr, then image.hdr / image.HDR);
// none when there is none.
std::optional<std::string> header_path(const std::string& path);

// Takes the data file or its header.
Result<RasterDataset> read(const std::string& path);

struct MapInfo {
  common::GeoTransform geotransform;
  std::optional<kxraster::CrsInfo> crs;
};
// The geotransform and CRS of a "map info" value (the text inside braces).
std::optional<MapInfo> parse_map_info(std::string_view value);

// A band-sequential little-endian data file and its header; a .hdr path
// gets its data file beside it with the extension "dat". I8 is written as I16.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);
// The same with each band's description ("band names"), scale and offset
// ("data gain values", "data offset values"); InvalidArgument for a
// description the list cannot hold (',', '{' or '}').
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                   const std::vector<BandAttributes>& bands);

}  // namespace gorvex::drivers::envi

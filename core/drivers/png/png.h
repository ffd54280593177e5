// PNG rasters: the pixels in the PNG, the grid in a world file beside it and
// the CRS in a PAM side file. Samples are read as stored (1, 2 and 4-bit
// samples unscaled, palette images as their indices); a gray image's tRNS
// value is its nodata.
#pragma once

#include <optional>
#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::png {

Result<RasterDataset> read(const std::string& path);

// 1 to 4 bands as gray, gray and alpha, RGB or RGBA; Byte data as 8-bit
// samples, everything else rounded and saturated into 16-bit samples. A
// one-band nodata value that is an integral sample value becomes a tRNS
// chunk. Writes the image, its world file and, with a CRS, the PAM file.
Result<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path);

// The world file of the image path (extension "wld").
Result<void> write_world_file(const kxraster::Raster& raster, const std::string& path);

}  // namespace gorvex::drivers::png

// GeoTIFF and COG output with the compressions only the GeoTIFF library
// codes (JPEG, WebP, JPEG XL). The core supplies what the raster alone does
// not say: whether nodata is declared, and GeoKeys for any CRS (the
// library's own EPSG-only keys would drop WKT-only systems and codes from
// 65536, and cannot tell a projected code in 4000-4999 from a geographic one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/raster_mask.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_format.h"

namespace gorvex::gtiff_write {

struct LibraryWriteOptions {
  bool cog = false;
  std::optional<uint32_t> tile_size;  // COG: 512 when unset; GeoTIFF: strips when unset
  bool bigtiff = false;
  kxraster::GeoTiffCompression compression = kxraster::GeoTiffCompression::Jpeg;
  // JPEG quality (default 75) or WebP quality (default 85).
  std::optional<int> quality;
  // 3-band JPEG coded as YCbCr with 2 x 2 chroma subsampling (photometric 6).
  bool ycbcr = true;
  // A mask stored as a mask image after the image (GeoTIFF layout only);
  // borrowed, must outlive the write. None or empty: no mask.
  const RasterMask* mask = nullptr;
};

Result<void> write_with_library(const kxraster::Raster& raster, std::optional<double> declared_nodata,
                                const std::string& path, const LibraryWriteOptions& options);

}  // namespace gorvex::gtiff_write

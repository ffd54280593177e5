// The GeoTIFF codec library (kxgeotiff) builds on the raster model, so the
// registry cannot call it directly: it reaches its reader and writer through
// functions that kxgeotiff installs (kxgeotiff::install_raster_codec, called
// by the core before it uses the registry). Until then GeoTIFF reading and
// writing answer NotImplemented. Installing is idempotent and thread-safe.
#pragma once

#include <string>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"
#include "raster_lib/raster_format.h"

namespace kxraster::geotiff_codec {

using ReadFn = RasterResult<Raster> (*)(const std::string& path);
using WriteFn = RasterResult<void> (*)(const Raster& raster, const std::string& path,
                                       const GeoTiffWriteOptions& options);

void install_reader(ReadFn read);
void install_writer(WriteFn write);

// The installed functions, or null.
ReadFn reader();
WriteFn writer();

}  // namespace kxraster::geotiff_codec

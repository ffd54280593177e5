// Writing a raster read on demand: a TIFF read in place is written from its
// rows a few tile rows at a time where the output allows (GeoTIFF and COG in
// the byte codecs), so the whole raster is never held; anything else is read
// whole and written as it is.
#pragma once

#include <string_view>

#include "core/dataset.h"
#include "core/error.h"
#include "core/lazy/lazy_raster.h"

namespace gorvex::lazy {

Result<void> write_raster(LazyRaster& raster, std::string_view path, const RasterWriteOptions& options);

}  // namespace gorvex::lazy

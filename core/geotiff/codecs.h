// The TIFF byte codecs (LZW, PackBits, deflate, Zstandard) live in the
// GeoTIFF library, which the core's reader and writer share.
#pragma once

#include "geotiff_lib/compression/byte_codecs.h"

namespace gorvex::geotiff {
namespace codec = ::kxgeotiff::compression;
}  // namespace gorvex::geotiff

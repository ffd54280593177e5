// 8-bit CMYK images (PhotometricInterpretation 5, four inks, InkSet 1) are
// handed out as RGBA, the way the common TIFF readers deliver them: each
// colour is the ink's complement scaled by the complement of black, alpha
// opaque. Other separated images (16-bit, other ink sets or counts) keep
// their samples as stored.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "core/geotiff/tiff_decoder.h"
#include "raster_lib/raster_data.h"

namespace gorvex::geotiff {

// Whether the decoder's current directory holds 8-bit CMYK as above.
Result<bool> is_cmyk(const TiffDecoder& decoder);

// Four band-sequential planes of `plane` bytes each, C, M, Y and K, become
// R, G, B and A in place: R = (255 - C) x (255 - K) / 255 rounded down.
void cmyk_to_rgba(kxraster::RasterData& samples, size_t plane);

}  // namespace gorvex::geotiff

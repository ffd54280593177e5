// Reversing the rows of band-sequential samples: grids stored south row
// first (positive pixel height) become the north-up rasters of this library.
#pragma once

#include <cstddef>

#include "raster_lib/raster_data.h"

namespace kxraster {

// Reverses the rows inside each of `bands` planes of `rows` x `cols`
// samples; samples shorter than that are left alone.
void flip_rows(RasterData& samples, size_t cols, size_t rows, size_t bands);

}  // namespace kxraster

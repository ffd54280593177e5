// Overview reduction: one level from the one before it, halving both sides
// (ceil(w / 2) x ceil(h / 2)). Each output sample is the mean of the valid
// samples of the 2 x 2 block under it (NaN and nodata left out, rounded half
// away from zero and saturated for integer types), or in nearest mode the
// block's upper-left sample. One work item per output row on the pool.
#pragma once

#include <cstddef>
#include <optional>

#include "raster_lib/raster_data.h"

namespace gorvex::gtiff_write {

// `out` must hold ceil(w / 2) x ceil(h / 2) x bands samples of the source's
// type; every one of them is written.
void downsample(const kxraster::RasterData& source, size_t w, size_t h, size_t bands,
                std::optional<double> nodata, bool nearest, kxraster::RasterData& out);

// Rounds half away from zero and saturates into T (NaN gives 0); floats
// round to nearest.
template <class T>
T round_into(double v);

}  // namespace gorvex::gtiff_write

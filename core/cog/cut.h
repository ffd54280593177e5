// cut: a window of selected bands copied out of a raster held in memory,
// samples unconverted, so that a window of an eagerly read raster looks
// exactly like one read from a file.
#pragma once

#include <cstdint>
#include <span>

#include "core/cog/window.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_data.h"

namespace gorvex::cog {

// Band-sequential, row-major in band-list order: sample (k, i, j) at
// k x width x height + i x width + j. The caller guarantees that the window
// lies inside the raster and that every band number is in 1..bands; the list
// is used as given (empty gives no samples, repetitions copy a band again).
kxraster::RasterData cut(const kxraster::Raster& raster, const Window& window, std::span<const uint64_t> bands);

}  // namespace gorvex::cog

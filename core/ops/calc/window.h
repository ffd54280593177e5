// One input put onto a target window of its own pixel grid for the extent
// modes: nearest-neighbour resampling through the in-memory mosaic.
#pragma once

#include <array>
#include <string>

#include "core/dataset.h"
#include "core/error.h"

namespace gorvex::ops::calc {

// The input resampled onto the window te = (min x, min y, max x, max y) with
// its own pixel size, bands and CRS.
Result<RasterDataset> resample_to_window(const std::string& name, const RasterDataset& input,
                                         const std::array<double, 4>& te);

}  // namespace gorvex::ops::calc

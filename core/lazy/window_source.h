// WindowSource: anything that delivers windows of pixels of several
// resolution levels (multiscale array pyramids, asset mosaics, tile
// archives). A LazyRaster validates level, window and bands before it calls
// read, so implementations only deliver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/cog/window.h"
#include "core/error.h"
#include "raster_lib/raster_data.h"

namespace gorvex::lazy {

class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // (width, height) of the reduced-resolution levels, largest first.
  virtual std::vector<std::pair<uint64_t, uint64_t>> overviews() const = 0;
  // Level 0 is full resolution, k + 1 overview k. The window is in that
  // level's pixels; bands are numbers from 1. The result holds exactly
  // bands x width x height samples of the source's own type, band-sequential
  // and row-major in band-list order.
  virtual Result<kxraster::RasterData> read(size_t level, const cog::Window& window,
                                            std::span<const uint64_t> bands) = 0;
  // The one value every sample of the window holds when the source knows it
  // without reading pixels (no stored tile lands there); none otherwise.
  // Lets a pass over a sparse source skip its empty stretches.
  virtual Result<std::optional<double>> constant(size_t /*level*/, const cog::Window& /*window*/) {
    return std::optional<double>{};
  }
};

}  // namespace gorvex::lazy

// Reduction of one pyramid level to the next lower one. Colour is weighted
// by alpha so that transparent pixels never bleed into their neighbours.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/thread_pool.h"
#include "core/tiles/image_codecs.h"

namespace gorvex::tiles::raster {

// The level reduced to width x height by "nearest", "average", "bilinear"
// or "cubic" (any other name acts as nearest). Rows are computed on the
// worker pool; the result does not depend on the thread count.
Pixels downsample(kxbase::ThreadPool& pool, const Pixels& source, uint64_t width, uint64_t height,
                  std::string_view method);
Pixels downsample(const Pixels& source, uint64_t width, uint64_t height, std::string_view method);

}  // namespace gorvex::tiles::raster

// The lazy opener under its dataset-level name.
#pragma once

#include <string_view>

#include "core/lazy/lazy_raster.h"

namespace gorvex::cog {

inline Result<lazy::LazyRaster> open_raster_lazy(std::string_view path) { return lazy::LazyRaster::open(path); }

}  // namespace gorvex::cog

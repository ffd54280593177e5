// Large zero-filled sample buffers.
#pragma once

#include <cstddef>

#include "raster_lib/data_type.h"
#include "raster_lib/raster_data.h"

namespace gorvex {

// n zero samples of a type. Buffers of several megabytes ask the kernel for
// huge pages before they are first touched: faulting in and clearing an
// image's worth of memory 4 KiB page by 4 KiB page costs about three times
// as much.
kxraster::RasterData zeroed_samples(kxraster::DataType type, size_t n);

}  // namespace gorvex

// A Zarr array seen as a raster: which dimensions are columns, rows and
// bands, where it lies, and windows of its pixels read from the chunks they
// meet (so that a lazy raster never holds more than the window asked for).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/cog/window.h"
#include "core/dataset.h"
#include "core/drivers/zarr/georef.h"
#include "core/drivers/zarr/store.h"
#include "raster_lib/raster_data.h"

namespace gorvex::drivers::zarr {

struct ArrayRaster {
  Array array;
  Axes axes;
  uint64_t cols = 0;
  uint64_t rows = 0;
  uint64_t bands = 1;
  Georeferencing georef;
  // Rows stored south to north (a positive row step): raster row r is array
  // row rows - 1 - r.
  bool bottom_up = false;
};

// The raster view of a store, group or array directory, from its metadata
// alone. Errors as `read`.
Result<ArrayRaster> describe(const std::string& path);

// The raster without its pixels: size, bands, type, georeferencing, nodata.
Result<RasterDataset> header(const ArrayRaster& view);

// The pixels of a window (columns x, rows y of the raster) for the bands
// (numbers from 1, in any order), band-sequential and row-major, reading
// only the chunks the window meets.
Result<kxraster::RasterData> read_window(const ArrayRaster& view, const cog::Window& window,
                                         std::span<const uint64_t> bands);

}  // namespace gorvex::drivers::zarr

// Raster assembly from a grid description and typed samples, and window
// reads of an in-memory raster with the window and band checks every raster
// form shares.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <span>

#include "core/error.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_data.h"

namespace gorvex::pixel {

// Builds a Raster around `samples`. When their count is cols × rows × bands
// (bands 0 taken as 1) and their type is the config's, the samples are moved
// in as they are: no copy, no conversion. Samples of the right count but
// another type are converted into the config's type; a wrong count is the
// raster library's InvalidDimensions error.
kxraster::RasterResult<kxraster::Raster> raster_from_data(kxraster::RasterConfig config, kxraster::RasterData samples);


// A pixel window of one resolution level.
struct Window {
  uint64_t col_off = 0;
  uint64_t row_off = 0;
  uint64_t width = 0;
  uint64_t height = 0;
};

// InvalidArgument "window {w}x{h} at ({col}, {row}) is outside the {W}x{H} image".
Error window_error(const Window& w, uint64_t level_width, uint64_t level_height);
// InvalidArgument "no band {b}: the raster has {count} band(s)".
Error band_error(uint64_t band, uint64_t count);
// InvalidArgument "no overview {k}: the raster has {n} overview(s)".
Error overview_error(uint64_t k, uint64_t n);

// Checks a window against a level (empty or past the right or bottom edge:
// window_error) and band numbers against the count (band_error).
Result<void> check_window(const Window& w, uint64_t level_width, uint64_t level_height);
Result<void> check_bands(std::span<const uint64_t> bands, uint64_t count);

// Whether a read of `bands` over the whole grid is one contiguous run of the
// band-sequential storage (all bands, or consecutive ascending ones); gives
// the first band's index (from 0) and the band count.
bool contiguous_bands(std::span<const uint64_t> bands, uint64_t count, uint64_t& first, uint64_t& n);

// The samples of a window and band list (band numbers from 1; empty: every
// band in order; duplicates kept) as a new raster georeferenced to the
// window. The checks above run first.
Result<kxraster::Raster> read_window(const kxraster::Raster& r, const Window& w, std::span<const uint64_t> bands);

// The extent (min x, min y, max x, max y) of a cols × rows grid placed by the
// affine `g`: for a rotated grid the box around its four corners.
std::array<double, 4> affine_bounds(const std::array<double, 6>& g, uint64_t cols, uint64_t rows);

// Unsupported "{what} works on north-up rasters only: this raster's
// geotransform is rotated" for a rotated or sheared grid: the guard of every
// operation that places cells by edges and cell sizes, so that none drops a
// rotation without a word.
Result<void> require_north_up(const kxraster::Raster& r, std::string_view what);

}  // namespace gorvex::pixel

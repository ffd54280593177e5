// Overview reduction: one level from the one before it, halving both sides
// (ceil(w / 2) x ceil(h / 2)). Each output sample is the mean of the valid
// samples of the 2 x 2 block under it (NaN and nodata left out, rounded half
// away from zero and saturated for integer types), or in nearest mode the
// block's upper-left sample. One work item per output row on the pool.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "raster_lib/raster_data.h"

namespace gorvex::gtiff_write {

// Rows of a level held in memory: rows [first, first + count) of every band,
// band-sequential (band b's rows start at b * count * width).
struct RowsView {
  const kxraster::RasterData* data = nullptr;
  size_t first = 0, count = 0;
};

// `out` must hold ceil(w / 2) x ceil(h / 2) x bands samples of the source's
// type; every one of them is written.
void downsample(const kxraster::RasterData& source, size_t w, size_t h, size_t bands,
                std::optional<double> nodata, bool nearest, kxraster::RasterData& out);

// Rows [r0, r0 + n) of the reduction of a w x h level into `out`
// (band-sequential, n rows a band), reading level rows 2 * r0 up to
// 2 * (r0 + n) from `views` (of the same type as `out`). The samples are
// those of the same rows of `downsample`.
void downsample_rows(std::span<const RowsView> views, size_t w, size_t h, size_t bands, std::optional<double> nodata,
                     bool nearest, size_t r0, size_t n, kxraster::RasterData& out);

// A mask's next level (`planes` planes of w x h, 0 or 255): a pixel is
// valid when any pixel of its 2 x 2 block is, or in nearest mode when the
// block's upper-left one is.
std::vector<uint8_t> downsample_mask(std::span<const uint8_t> mask, size_t planes, size_t w, size_t h, bool nearest);
// Corrects a `downsample` result under a mask (planes: 1 for every band, or
// one per band): a block that mixes valid and masked pixels takes the mean
// of its valid samples only (NaN and nodata left out as there). Nearest
// results need no correction.
void mask_reduction(const kxraster::RasterData& source, std::span<const uint8_t> mask, size_t planes, size_t w,
                    size_t h, size_t bands, std::optional<double> nodata, kxraster::RasterData& out);

// Rounds half away from zero and saturates into T (NaN gives 0); floats
// round to nearest.
template <class T>
T round_into(double v);

}  // namespace gorvex::gtiff_write

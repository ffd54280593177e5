// Overview reduction: one level from the one before it, each side halved
// and rounded down (never below 1). A side that halves exactly takes 2 x 2
// blocks; an odd side of n cells spreads over m = n / 2 windows
// [x * n / m, (x + 1) * n / m), each source cell weighted by how much of it
// the window covers. Each output sample is the weighted mean of the valid
// samples under it (NaN and nodata left out, rounded half away from zero and
// saturated for integer types), or in nearest mode the sample at
// floor(x * n / m + 1/2). These are the sizes, windows and weights of the
// cloud-optimised GeoTIFFs other tools write. One work item per output row
// on the pool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "raster_lib/raster_data.h"

namespace gorvex::gtiff_write {

// The side of the next level.
inline size_t next_side(size_t n) { return n > 1 ? n / 2 : 1; }

// The source cells under cell x of a level of m cells made from n cells:
// `count` cells from `first`, each with its overlap in units of 1 / m (a
// window spans at most three cells' width, so it touches at most four).
struct Window {
  size_t first = 0;
  uint32_t count = 0;
  uint64_t weight[4] = {};
};
inline Window window_of(size_t x, size_t n, size_t m) {
  Window out;
  const uint64_t lo = uint64_t{x} * n, hi = uint64_t{x + 1} * n;
  out.first = static_cast<size_t>(lo / m);
  const uint64_t end = std::min<uint64_t>(n, (hi + m - 1) / m);
  for (uint64_t c = out.first; c < end && out.count < 4; ++c)
    out.weight[out.count++] = std::min<uint64_t>(hi, (c + 1) * m) - std::max<uint64_t>(lo, c * m);
  return out;
}
// The source cell nearest-neighbour mode takes for cell x.
inline size_t nearest_of(size_t x, size_t n, size_t m) {
  return static_cast<size_t>(std::min<uint64_t>(n - 1, (2 * uint64_t{x} * n + m) / (2 * uint64_t{m})));
}

// Rows of a level held in memory: rows [first, first + count) of every band,
// band-sequential (band b's rows start at b * count * width).
struct RowsView {
  const kxraster::RasterData* data = nullptr;
  size_t first = 0, count = 0;
};

// The nodata the reductions leave out: one value for every band, or where
// the bands differ (each band's own, as a VRT states them) each band's.
class LevelNodata {
 public:
  LevelNodata(std::optional<double> all = std::nullopt) : all_(all) {}
  LevelNodata(std::nullopt_t) {}
  LevelNodata(double all) : all_(all) {}
  LevelNodata(std::optional<double> all, std::vector<std::optional<double>> per_band)
      : all_(all), per_band_(std::move(per_band)) {}
  std::optional<double> of(size_t band) const { return band < per_band_.size() ? per_band_[band] : all_; }

 private:
  std::optional<double> all_;
  std::vector<std::optional<double>> per_band_;  // empty: every band has all_
};

// `out` must hold next_side(w) x next_side(h) x bands samples of the
// source's type; every one of them is written.
void downsample(const kxraster::RasterData& source, size_t w, size_t h, size_t bands,
                const LevelNodata& nodata, bool nearest, kxraster::RasterData& out);

// Rows [r0, r0 + n) of the reduction of a w x h level into `out`
// (band-sequential, n rows a band), reading the level rows their windows
// cover (window_of(r0, ...).first up to the end of window_of(r0 + n - 1,
// ...)) from `views` (of the same type as `out`). The samples are those of
// the same rows of `downsample`.
void downsample_rows(std::span<const RowsView> views, size_t w, size_t h, size_t bands, const LevelNodata& nodata,
                     bool nearest, size_t r0, size_t n, kxraster::RasterData& out);

// A mask's next level (`planes` planes of w x h, 0 or 255): a pixel is
// valid when any pixel of its window is, or in nearest mode when the pixel
// nearest-neighbour mode takes is.
std::vector<uint8_t> downsample_mask(std::span<const uint8_t> mask, size_t planes, size_t w, size_t h, bool nearest);
// Corrects a `downsample` result under a mask (planes: 1 for every band, or
// one per band): a window that mixes valid and masked pixels takes the
// weighted mean of its valid samples only (NaN and nodata left out as there). Nearest
// results need no correction.
void mask_reduction(const kxraster::RasterData& source, std::span<const uint8_t> mask, size_t planes, size_t w,
                    size_t h, size_t bands, const LevelNodata& nodata, kxraster::RasterData& out);

// Rounds half away from zero and saturates into T (NaN gives 0); floats
// round to nearest.
template <class T>
T round_into(double v);

}  // namespace gorvex::gtiff_write

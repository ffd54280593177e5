// place: copies one decoded chunk into a band-sequential output window.
//
// The chunk is read as ch rows of `stride` pixels of spp samples (stride =
// samples / (ch x spp)), clipped against the window, and every (sample,
// band) pair scatters one sample of each pixel into its band. Positions at or
// past the end of a short chunk buffer are skipped, leaving the output as it
// was. Samples are copied without conversion.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "core/cog/window.h"

namespace gorvex::cog {

struct ChunkPlacement {
  uint64_t x0 = 0;  // chunk's top-left pixel in image pixels
  uint64_t y0 = 0;
  uint64_t cw = 0;  // data width and height
  uint64_t ch = 0;
  uint64_t spp = 1;  // samples per pixel in the chunk
};

// (sample index within a chunk pixel, output band index)
using BandPair = std::pair<size_t, size_t>;

template <class T>
void place(std::span<T> out, std::span<const T> chunk, const ChunkPlacement& c, const Window& w,
           std::span<const BandPair> bands) {
  if (c.ch == 0 || c.spp == 0) return;
  const uint64_t n = chunk.size();
  const uint64_t stride = n / (c.ch * c.spp);
  const uint64_t col0 = std::max(w.x, c.x0), col1 = std::min(c.x0 + c.cw, w.x + w.width);
  const uint64_t row0 = std::max(w.y, c.y0), row1 = std::min(c.y0 + c.ch, w.y + w.height);
  if (col0 >= col1 || row0 >= row1) return;
  const uint64_t plane = w.width * w.height;
  if (bands.size() == 1 && c.spp == 1 && bands[0].first == 0) {
    const uint64_t b = bands[0].second;
    for (uint64_t r = row0; r < row1; ++r) {
      const uint64_t src = std::min((r - c.y0) * stride + (col0 - c.x0), n);
      const uint64_t count = std::min(n - src, col1 - col0);
      if (count == 0) continue;
      std::memcpy(out.data() + b * plane + (r - w.y) * w.width + (col0 - w.x), chunk.data() + src,
                  static_cast<size_t>(count) * sizeof(T));
    }
    return;
  }
  // Scatter: row by row, each band pair copies every spp-th sample of the
  // row, up to the last one the buffer holds (positions grow along a row).
  for (uint64_t r = row0; r < row1; ++r) {
    const uint64_t base = ((r - c.y0) * stride + (col0 - c.x0)) * c.spp;
    const uint64_t dst = (r - w.y) * w.width + (col0 - w.x);
    for (const auto& [s, b] : bands) {
      const uint64_t first = base + s;
      if (first >= n) continue;
      const uint64_t cols = std::min(col1 - col0, (n - first + c.spp - 1) / c.spp);
      const T* from = chunk.data() + first;
      T* to = out.data() + b * plane + dst;
      const uint64_t step = c.spp;
      for (uint64_t k = 0; k < cols; ++k) to[k] = from[k * step];
    }
  }
}

}  // namespace gorvex::cog

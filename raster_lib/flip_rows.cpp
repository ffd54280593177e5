#include "raster_lib/flip_rows.h"

#include <algorithm>

#include "base/thread_pool.h"

namespace kxraster {

void flip_rows(RasterData& samples, size_t cols, size_t rows, size_t bands) {
  if (rows < 2 || cols == 0) return;
  samples.visit([&](auto& vec) {
    if (vec.size() < cols * rows * bands) return;
    const size_t half = rows / 2;
    // Row pairs in blocks of about 1 MiB per task.
    const size_t row_bytes = cols * sizeof(vec[0]);
    const size_t block = std::max<size_t>(1, (size_t{1} << 20) / std::max<size_t>(row_bytes, 1));
    const size_t blocks_per_band = (half + block - 1) / block;
    kxbase::global_pool().parallel_for(bands * blocks_per_band, [&](size_t task) {
      const size_t b = task / blocks_per_band;
      const size_t first = (task % blocks_per_band) * block;
      auto* plane = vec.data() + b * rows * cols;
      for (size_t r = first; r < std::min(half, first + block); ++r)
        std::swap_ranges(plane + r * cols, plane + (r + 1) * cols, plane + (rows - 1 - r) * cols);
    });
  });
}

}  // namespace kxraster

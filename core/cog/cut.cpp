#include "core/cog/cut.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "base/pool_prefault.h"

namespace gorvex::cog {

kxraster::RasterData cut(const kxraster::Raster& raster, const Window& w, std::span<const uint64_t> bands) {
  return raster.data.visit([&](const auto& src) {
    using T = typename std::decay_t<decltype(src)>::value_type;
    const size_t n = static_cast<size_t>(w.width * w.height * bands.size());
    std::vector<T> dst;
    dst.reserve(n);
    // An image's worth of fresh pages is faulted in on the pool before the
    // copy: one thread faulting them in one by one costs more than the copy.
    kxbase::prefault_for_write_on_pool(dst.data(), n * sizeof(T));
    bool run = w.x == 0 && w.width == raster.cols && !bands.empty();
    for (size_t k = 1; run && k < bands.size(); ++k) run = bands[k] == bands[k - 1] + 1;
    if (run) {
      // Whole rows of consecutive bands are one run of the band-sequential
      // storage: copied in one pass, with no clearing of the copy first.
      const T* from = src.data() + raster.cols * (w.y + raster.rows * (bands[0] - 1));
      if (bands.size() == 1 || w.height == raster.rows) {
        dst.assign(from, from + n);
        return kxraster::RasterData(std::move(dst));
      }
    }
    dst.resize(n);
    T* p = dst.data();
    for (uint64_t b : bands) {
      for (uint64_t row = w.y; row < w.y + w.height; ++row) {
        const uint64_t start = w.x + raster.cols * (row + raster.rows * (b - 1));
        std::memcpy(p, src.data() + start, static_cast<size_t>(w.width) * sizeof(T));
        p += w.width;
      }
    }
    return kxraster::RasterData(std::move(dst));
  });
}

}  // namespace gorvex::cog

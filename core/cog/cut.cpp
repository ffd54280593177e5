#include "core/cog/cut.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace gorvex::cog {

kxraster::RasterData cut(const kxraster::Raster& raster, const Window& w, std::span<const uint64_t> bands) {
  return raster.data.visit([&](const auto& src) {
    using T = typename std::decay_t<decltype(src)>::value_type;
    std::vector<T> dst(static_cast<size_t>(w.width * w.height * bands.size()));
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

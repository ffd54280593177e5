#include "core/sample_buffer.h"

#include <cstdint>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gorvex {

kxraster::RasterData zeroed_samples(kxraster::DataType type, size_t n) {
  kxraster::RasterData out = kxraster::RasterData::new_filled(type, 0, 0.0);
  out.visit([&](auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    v.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(v.data());
    const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (start + n * sizeof(T)) & ~(kHuge - 1);
    // Only advice: where huge pages are off or short, the pages are small.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    v.resize(n);
  });
  return out;
}

}  // namespace gorvex

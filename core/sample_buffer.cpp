#include "core/sample_buffer.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "base/huge_pages.h"
#include "base/thread_pool.h"

namespace gorvex {

kxraster::RasterData zeroed_samples(kxraster::DataType type, size_t n) {
  kxraster::RasterData out = kxraster::RasterData::new_filled(type, 0, 0.0);
  out.visit([&](auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    v.reserve(n);
    kxbase::advise_huge_pages(v.data(), n * sizeof(T));
    // Large buffers are faulted in on the pool first: the kernel clears each
    // page on its first touch, which would otherwise all fall to the one
    // thread that zero-fills the vector below.
    constexpr size_t kParallelBytes = size_t{32} << 20, kBlock = size_t{2} << 20, kPage = 4096,
                     kPrefaultBytes = size_t{64} << 10, kHuge = size_t{2} << 20;
    const size_t bytes = n * sizeof(T);
    if (bytes >= kParallelBytes) {
      auto* raw = reinterpret_cast<volatile unsigned char*>(v.data());
      kxbase::global_pool().parallel_for((bytes + kBlock - 1) / kBlock, [&](size_t b) {
        const size_t end_byte = std::min(bytes, (b + 1) * kBlock);
        for (size_t at = b * kBlock; at < end_byte; at += kPage) raw[at] = 0;
      });
    } else if (bytes >= kPrefaultBytes && bytes < kHuge) {
      // Below a huge page, one call maps the pages rather than a fault per
      // page while the vector is cleared.
      kxbase::prefault_for_write(v.data(), bytes);
    }
    v.resize(n);
  });
  return out;
}

}  // namespace gorvex

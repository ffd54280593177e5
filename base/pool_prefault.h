// Faulting in a large buffer on the worker pool before it is filled.
#pragma once

#include <algorithm>
#include <cstddef>

#include "base/huge_pages.h"
#include "base/thread_pool.h"

namespace kxbase {

// A large buffer about to be filled, advised onto huge pages and then
// faulted in by prefault_for_write spread over the worker pool, 2 MiB to a
// task: the kernel clears each fresh page as it maps it, which for an
// image's worth of pages would otherwise all fall to one thread. Small
// buffers are only advised, and left to fault in as they are written.
inline void prefault_for_write_on_pool(void* data, size_t bytes) {
  constexpr size_t kBlock = size_t{2} << 20, kWorth = size_t{16} << 20;
  advise_huge_pages(data, bytes);
  ThreadPool& pool = global_pool();
  if (bytes < kWorth || pool.size() < 2) return;
  auto* base = static_cast<unsigned char*>(data);
  pool.parallel_for((bytes + kBlock - 1) / kBlock, [&](size_t b) {
    prefault_for_write(base + b * kBlock, std::min(kBlock, bytes - b * kBlock));
  });
}

}  // namespace kxbase

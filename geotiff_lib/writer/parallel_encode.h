// Chunk coding on the process-wide worker pool, collected in chunk order.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/io_error.h"
#include "base/thread_pool.h"
#include "geotiff_lib/compression/compression.h"
#include "geotiff_lib/error/geotiff_error.h"

namespace kxgeotiff {

// Runs encode(i) -> GeoTiffResult<Bytes> for i in [0, n); the results in
// index order, or the failure of the lowest failing index (chunks after a
// known failure are skipped).
template <class F>
GeoTiffResult<std::vector<Bytes>> encode_all(size_t n, F&& encode) {
  std::vector<Bytes> out(n);
  std::mutex mu;
  std::optional<std::pair<size_t, GeoTiffError>> failure;
  try {
    kxbase::global_pool().parallel_for(n, [&](size_t i) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (failure && failure->first < i) return;
      }
      GeoTiffResult<Bytes> r = encode(i);
      if (r.ok()) {
        out[i] = std::move(r).value();
        return;
      }
      std::lock_guard<std::mutex> lock(mu);
      if (!failure || i < failure->first) failure.emplace(i, std::move(r).error());
    });
  } catch (const std::bad_alloc&) {
    return kxbase::Err(
        GeoTiffError(kxbase::IoError(kxbase::IoErrorKind::OutOfMemory, "out of memory while encoding")));
  }
  if (failure) return kxbase::Err(std::move(failure->second));
  return out;
}

}  // namespace kxgeotiff

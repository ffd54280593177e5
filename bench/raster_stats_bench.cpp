// Times raster statistics of a 10,000 × 10,000 float32 band.
// Built and run by bench/raster_stats.py, which times numpy on the same data.
//
// Sample i is ((i × 2654435761) mod 2^32) / 2^32 × 1000; every 97th sample is
// the missing value (NaN, or -9999 with --nodata -9999).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/thread_pool.h"
#include "raster_lib/raster.h"

int main(int argc, char** argv) {
  size_t side = 10000;
  double missing = std::nan("");
  int mode = 1;
  int repeats = 5;
  size_t threads = 0;  // 0: the process-wide pool
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--side")) side = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--nodata")) missing = std::strtod(argv[i + 1], nullptr);
    if (!std::strcmp(argv[i], "--mode")) mode = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--repeats")) repeats = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--threads")) threads = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const size_t n = side * side;
  std::vector<float> v(n);
  kxbase::global_pool().parallel_for(side, [&](size_t row) {
    for (size_t i = row * side; i < (row + 1) * side; ++i) {
      const uint32_t h = static_cast<uint32_t>(i * 2654435761u);
      v[i] = (i % 97 == 0) ? static_cast<float>(missing)
                           : static_cast<float>(h / 4294967296.0 * 1000.0);
    }
  });
  auto r = kxraster::Raster::from_data_native(
      {.cols = side, .rows = side, .nodata = missing, .data_type = kxraster::DataType::F32},
      kxraster::RasterData(std::move(v)));
  if (!r.ok()) return 1;
  kxbase::ThreadPool own(threads == 0 ? 1 : threads);
  kxbase::ThreadPool& pool = threads == 0 ? kxbase::global_pool() : own;
  double best = 1e30;
  kxraster::RasterStatistics s;
  for (int k = 0; k < repeats; ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    s = r->statistics_for_index_range_with_mode(0, n, static_cast<uint8_t>(mode), pool);
    const double dt =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, dt);
  }
  std::printf("threads %zu\n", pool.size());
  std::printf("seconds %.6f\n", best);
  std::printf("gbps %.2f\n", n * 4.0 / best / 1e9);
  std::printf("min %.17g\nmax %.17g\nmean %.17g\nstd %.17g\nvalid %llu\nnodata %llu\n", s.min,
              s.max, s.mean, s.std_dev, static_cast<unsigned long long>(s.valid_count),
              static_cast<unsigned long long>(s.nodata_count));
  return 0;
}

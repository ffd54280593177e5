// Times writing a DEFLATE COG with overviews and reading it back whole.
// Built and run by bench/geotiff_cog.py, which times tifffile on the same data.
//
// Sample (r, c) is ((r * 7 + c * 3) % 1000) + ((r * c) % 17), cast to the type
// (float32 samples are that value / 8).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/thread_pool.h"
#include "core/geotiff/gtiff_write.h"
#include "core/geotiff/read_geotiff.h"

int main(int argc, char** argv) {
  size_t side = 8192;
  std::string dtype = "uint16", path = "bench.tif", mode = "write";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--side")) side = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--dtype")) dtype = argv[i + 1];
    if (!std::strcmp(argv[i], "--path")) path = argv[i + 1];
    if (!std::strcmp(argv[i], "--mode")) mode = argv[i + 1];
  }
  using clock = std::chrono::steady_clock;
  if (mode == "read") {
    const auto t0 = clock::now();
    auto r = gorvex::geotiff::read_geotiff(path);
    const double s = std::chrono::duration<double>(clock::now() - t0).count();
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return 1;
    }
    std::printf("seconds %.6f\nthreads %zu\n", s, kxbase::global_pool().size());
    return 0;
  }
  kxraster::RasterData data;
  if (dtype == "float32") {
    std::vector<float> v(side * side);
    for (size_t r = 0; r < side; ++r)
      for (size_t c = 0; c < side; ++c) v[r * side + c] = static_cast<float>(((r * 7 + c * 3) % 1000) + ((r * c) % 17)) / 8;
    data = kxraster::RasterData(std::move(v));
  } else {
    std::vector<uint16_t> v(side * side);
    for (size_t r = 0; r < side; ++r)
      for (size_t c = 0; c < side; ++c) v[r * side + c] = static_cast<uint16_t>(((r * 7 + c * 3) % 1000) + ((r * c) % 17));
    data = kxraster::RasterData(std::move(v));
  }
  kxraster::RasterConfig cfg;
  cfg.cols = cfg.rows = side;
  cfg.data_type = data.data_type();
  auto raster = kxraster::Raster::from_data_native(cfg, std::move(data));
  if (!raster.ok()) return 1;
  gorvex::gtiff_write::GtiffWriteOptions o;
  o.cog = true;
  o.compression = gorvex::gtiff_write::Compression::Deflate;
  const auto t0 = clock::now();
  auto w = gorvex::gtiff_write::write(*raster, path, o);
  const double s = std::chrono::duration<double>(clock::now() - t0).count();
  if (!w.ok()) {
    std::fprintf(stderr, "%s\n", w.error().text().c_str());
    return 1;
  }
  std::printf("seconds %.6f\nthreads %zu\n", s, kxbase::global_pool().size());
  return 0;
}

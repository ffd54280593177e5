// Layer reprojection throughput: a layer of point features in EPSG:4326
// reprojected to a target code with layer_to_epsg_with_options (features
// spread over the worker pool). Driven by bench/layer_reproject.py; prints
// "key value" lines.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/thread_pool.h"
#include "projection_lib/reproject/layer_reproject.h"

using namespace kxvector;

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const uint32_t target = static_cast<uint32_t>(std::atol(argv[1]));
  const long n = std::atol(argv[2]);
  const double lon0 = std::atof(argv[3]), lon_span = std::atof(argv[4]), lat0 = std::atof(argv[5]),
               lat_span = std::atof(argv[6]);
  Layer layer("points");
  layer.features.reserve(static_cast<size_t>(n));
  // The same low-discrepancy points as the Python driver builds with numpy.
  for (long i = 0; i < n; ++i) {
    const double a = std::fmod(static_cast<double>(i) * 0.6180339887, 1.0);
    const double b = std::fmod(static_cast<double>(i) * 0.7548776662, 1.0);
    Feature f;
    f.geometry = Geometry::point(lon0 + lon_span * (a - 0.5), lat0 + lat_span * (b - 0.5));
    f.fid = static_cast<uint64_t>(i);
    layer.push(std::move(f));
  }
  layer.set_crs_epsg(4326);
  kxbase::global_pool();  // started before the clock
  const auto t0 = std::chrono::steady_clock::now();
  auto out = reproject::layer_to_epsg_with_options(layer, target, {});
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!out.ok()) {
    std::fprintf(stderr, "%s\n", out.error().text().c_str());
    return 3;
  }
  const Coord& first = out.value().features[0].geometry->as<Point>().coord;
  std::printf("seconds %.6f\nthreads %zu\nfirst_x %.6f\nfirst_y %.6f\n", secs, kxbase::global_pool().size(), first.x,
              first.y);
  return 0;
}

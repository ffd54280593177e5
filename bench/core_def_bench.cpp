// Single-threaded throughput of the core's own definitions: geographic
// degrees -> unproject -> route -> project, as the transformer does per point.
// Driven by bench/core_def.py; prints "key value" lines.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crs/def.h"
#include "core/crs/route.h"

using namespace gorvex::crs;

int main(int argc, char** argv) {
  if (argc < 8) return 2;
  const std::string target = argv[1];
  const long n = std::atol(argv[2]);
  const double lon0 = std::atof(argv[3]), lat0 = std::atof(argv[4]), lon1 = std::atof(argv[5]),
               lat1 = std::atof(argv[6]);
  const std::string out_path = argv[7];
  auto src = Def::from_proj("+init=epsg:4326");
  auto dst = Def::from_proj("+init=epsg:" + target);
  if (!src.ok() || !dst.ok()) return 3;
  route::Route r = route::Route::make(*src, *dst);
  // The same lattice as the Python driver builds with numpy.
  std::vector<double> xs(n), ys(n);
  const long side = static_cast<long>(std::sqrt(static_cast<double>(n))) + 1;
  for (long i = 0; i < n; ++i) {
    xs[i] = lon0 + (lon1 - lon0) * static_cast<double>(i % side) / side;
    ys[i] = lat0 + (lat1 - lat0) * static_cast<double>(i / side) / side;
  }
  long failed = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    auto g = src->unproject(xs[i], ys[i]);
    if (!g) {
      ++failed;
      continue;
    }
    auto m = r.apply(*src, *dst, xs[i], ys[i], (*g)[0], (*g)[1]);
    auto p = dst->project(m[0], m[1]);
    if (!p) {
      ++failed;
      continue;
    }
    xs[i] = (*p)[0];
    ys[i] = (*p)[1];
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("ms %.3f\nfailed %ld\nx0 %.6f\ny0 %.6f\n", ms, failed, xs[0], ys[0]);
  if (FILE* f = std::fopen(out_path.c_str(), "wb")) {
    std::fwrite(xs.data(), sizeof(double), n, f);
    std::fwrite(ys.data(), sizeof(double), n, f);
    std::fclose(f);
  }
  return 0;
}

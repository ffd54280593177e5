// Times WKB encoding and decoding of many small polygons.
// Built and run by bench/wkb.py, which times shapely on the same blobs.
//
// Polygon k has a 32-vertex exterior around (k mod 1000, k / 1000) with radius
// 0.4 and, for every third polygon, one 16-vertex hole of radius 0.1; all
// coordinates 2-D. With --out, the blobs are written to a file as u32 length
// (little-endian) + WKB, in order.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vector_lib/geometry.h"
#include "vector_lib/wkb.h"

using kxvector::Coord;
using kxvector::Geometry;

static std::vector<Coord> circle(double cx, double cy, double r, int n, bool clockwise) {
  std::vector<Coord> ring;
  ring.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double a = (clockwise ? -1 : 1) * 2 * M_PI * i / n;
    ring.push_back(Coord::xy(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  return ring;
}

int main(int argc, char** argv) {
  size_t count = 200000;
  int repeats = 5;
  const char* out_path = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--count")) count = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--repeats")) repeats = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--out")) out_path = argv[i + 1];
  }
  std::vector<Geometry> geoms;
  geoms.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const double cx = double(k % 1000), cy = double(k / 1000);
    std::vector<std::vector<Coord>> holes;
    if (k % 3 == 0) holes.push_back(circle(cx, cy, 0.1, 16, true));
    geoms.push_back(Geometry::polygon(circle(cx, cy, 0.4, 32, false), std::move(holes)));
  }

  using clock = std::chrono::steady_clock;
  std::vector<std::vector<uint8_t>> blobs(count);
  double best_write = 1e300, best_read = 1e300;
  size_t bytes = 0;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = clock::now();
    bytes = 0;
    for (size_t k = 0; k < count; ++k) {
      blobs[k] = geoms[k].to_wkb();
      bytes += blobs[k].size();
    }
    best_write = std::min(best_write, std::chrono::duration<double>(clock::now() - t0).count());
  }
  size_t coords = 0;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = clock::now();
    coords = 0;
    for (size_t k = 0; k < count; ++k) {
      auto g = Geometry::from_wkb(blobs[k]);
      if (!g.ok()) {
        std::fprintf(stderr, "decode failed: %s\n", g.error().text().c_str());
        return 1;
      }
      coords += g->coord_count();
    }
    best_read = std::min(best_read, std::chrono::duration<double>(clock::now() - t0).count());
  }
  if (out_path) {
    FILE* f = std::fopen(out_path, "wb");
    if (!f) return 1;
    for (const auto& b : blobs) {
      const uint32_t n = static_cast<uint32_t>(b.size());
      uint8_t le[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
      std::fwrite(le, 1, 4, f);
      std::fwrite(b.data(), 1, b.size(), f);
    }
    std::fclose(f);
  }
  std::printf("count %zu\nbytes %zu\ncoords %zu\nwrite_seconds %.6f\nread_seconds %.6f\n", count, bytes,
              coords, best_write, best_read);
  return 0;
}

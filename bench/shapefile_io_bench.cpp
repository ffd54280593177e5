// Times the shapefile writer and reader on a generated layer.
//
//   shapefile_io_bench points|polygons <count> <dir>
//
// Prints "write <s>", "read <s>" (best of 3 each), "features <n>" and
// "threads <n>". The data is the same as bench/shapefile_io.py makes for pyshp.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/thread_pool.h"
#include "core/drivers/vector/shapefile/shapefile.h"

using namespace gorvex::drivers;
using kxvector::Coord;

static kxvector::Layer make_layer(bool polygons, size_t n) {
  kxvector::Layer l(polygons ? "polygons" : "points");
  l.add_field({"id", kxvector::FieldType::Integer});
  l.add_field({"value", kxvector::FieldType::Float});
  l.add_field({"name", kxvector::FieldType::Text, 12, 0, true});
  l.features.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = double(i % 1000) * 0.01, y = double(i / 1000) * 0.01;
    kxvector::Feature f;
    f.fid = i;
    if (polygons) {
      // A clockwise ten-sided ring, closed.
      std::vector<Coord> ring;
      for (int k = 0; k <= 10; ++k) {
        const double a = -2 * M_PI * (k % 10) / 10;
        ring.push_back(Coord::xy(x + 0.004 * std::cos(a), y + 0.004 * std::sin(a)));
      }
      f.geometry = kxvector::Geometry::polygon(std::move(ring));
    } else {
      f.geometry = kxvector::Geometry::point(x, y);
    }
    f.attributes = {kxvector::FieldValue::integer(int64_t(i)), kxvector::FieldValue::real(double(i) * 0.5),
                    kxvector::FieldValue::text("f" + std::to_string(i))};
    l.push(std::move(f));
  }
  return l;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s points|polygons <count> <dir>\n", argv[0]);
    return 2;
  }
  const bool polygons = std::string(argv[1]) == "polygons";
  const size_t n = std::strtoull(argv[2], nullptr, 10);
  const std::string path = std::string(argv[3]) + "/ours.shp";
  const auto layer = make_layer(polygons, n);
  using clock = std::chrono::steady_clock;
  double best_write = 1e30, best_read = 1e30;
  size_t features = 0;
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = clock::now();
    auto w = shapefile::write(layer, path);
    auto t1 = clock::now();
    if (!w.ok()) {
      std::fprintf(stderr, "write: %s\n", w.error().text().c_str());
      return 1;
    }
    auto r = shapefile::read(path);
    auto t2 = clock::now();
    if (!r.ok()) {
      std::fprintf(stderr, "read: %s\n", r.error().text().c_str());
      return 1;
    }
    features = r.value().features.size();
    best_write = std::min(best_write, std::chrono::duration<double>(t1 - t0).count());
    best_read = std::min(best_read, std::chrono::duration<double>(t2 - t1).count());
  }
  std::printf("write %.6f\nread %.6f\nfeatures %zu\nthreads %zu\n", best_write, best_read, features,
              kxbase::global_pool().size());
  return 0;
}

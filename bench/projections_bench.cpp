// Times forward and inverse projection of N points through transverse
// Mercator (UTM 33N), Lambert conformal conic (two parallels) and Mollweide,
// single thread. Built and run by bench/projections.py, which times pyproj's
// Transformer on the same points.
//
// Point i: lon = lon0 + span·(frac(i·0.6180339887) − 0.5), lat likewise with
// 0.7548776662, so the points cover each projection's test area.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "projection_lib/projection.h"

using namespace kxprojection;

namespace {

struct Case {
  const char* name;
  ProjectionParams params;
  double lon0, lon_span, lat0, lat_span;
};

ProjectionParams params(ProjectionKind kind, const Ellipsoid& ell, double lon0, double lat0, double k, double fe,
                        double fn) {
  return ProjectionParams{.datum = Datum::wgs84(), .kind = kind, .ellipsoid = ell, .lon0 = lon0, .lat0 = lat0,
                          .false_easting = fe, .false_northing = fn, .scale = k};
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 10000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--points")) n = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const Case cases[] = {
      {"tm", params(ProjectionKind::utm(33, false), Ellipsoid::wgs84(), 15, 0, 0.9996, 500000, 0), 15, 6, 40, 40},
      {"lcc", params(ProjectionKind::lambert_conformal_conic(33, 45), Ellipsoid::wgs84(), -96, 23, 1, 0, 0), -96, 60,
       38, 30},
      {"moll", params(ProjectionKind::plain(ProjectionTag::Mollweide), Ellipsoid::sphere(6371000), 0, 0, 1, 0, 0), 0,
       340, 0, 160},
  };
  std::vector<double> lon(n), lat(n), x(n), y(n);
  for (const Case& c : cases) {
    for (size_t i = 0; i < n; ++i) {
      const double a = std::fmod(i * 0.6180339887, 1.0), b = std::fmod(i * 0.7548776662, 1.0);
      lon[i] = c.lon0 + c.lon_span * (a - 0.5);
      lat[i] = c.lat0 + c.lat_span * (b - 0.5);
    }
    const Projection p = Projection::create(c.params).value();
    size_t failed = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; ++i) {
      const auto r = p.forward(lon[i], lat[i]);
      if (r.ok()) {
        x[i] = r->x;
        y[i] = r->y;
      } else {
        ++failed;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    double err = 0;
    for (size_t i = 0; i < n; ++i) {
      const auto r = p.inverse(x[i], y[i]);
      if (r.ok()) err = std::max(err, std::fabs(r->y - lat[i]));
    }
    auto t2 = std::chrono::steady_clock::now();
    std::printf("%s forward %.4f inverse %.4f failed %zu maxerr %.3g x0 %.17g y0 %.17g\n", c.name,
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                failed, err, x[0], y[0]);
  }
}

// Shapefile record contents built byte by byte, and the square rings the
// ring-organising tests use, for the record tests of the vector library and
// the core's shapefile driver.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vector_lib/coord.h"

namespace gorvex_test {

using ShapeRing = std::vector<kxvector::Coord>;

// Little-endian content of one record.
struct Content {
  std::vector<uint8_t> b;
  Content& i32(int32_t v) {
    uint8_t p[4];
    std::memcpy(p, &v, 4);
    b.insert(b.end(), p, p + 4);
    return *this;
  }
  Content& f64(double v) {
    uint8_t p[8];
    std::memcpy(p, &v, 8);
    b.insert(b.end(), p, p + 8);
    return *this;
  }
  Content& box() { return f64(0).f64(0).f64(0).f64(0); }
};

// A PolyLine/Polygon content of the given type, part starts and points.
inline Content poly_content(int32_t type, std::vector<int32_t> starts, const ShapeRing& pts) {
  Content c;
  c.i32(type).box().i32(int32_t(starts.size())).i32(int32_t(pts.size()));
  for (int32_t s : starts) c.i32(s);
  for (const auto& p : pts) c.f64(p.x).f64(p.y);
  return c;
}

// The open square of side s from (x0, y0), clockwise.
inline ShapeRing cw_square(double x0, double y0, double s) {
  using kxvector::Coord;
  return {Coord::xy(x0, y0), Coord::xy(x0, y0 + s), Coord::xy(x0 + s, y0 + s), Coord::xy(x0 + s, y0)};
}
inline ShapeRing reversed(ShapeRing r) {
  std::reverse(r.begin(), r.end());
  return r;
}
inline ShapeRing closed(ShapeRing r) {
  r.push_back(r.front());
  return r;
}

}  // namespace gorvex_test

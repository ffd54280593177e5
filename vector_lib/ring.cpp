#include "vector_lib/ring.h"

namespace kxvector {

double signed_area(std::span<const Coord> ring, YAxis y_axis) {
  const size_t n = ring.size();
  if (n < 3) return 0.0;
  // Translating every vertex by the first one leaves the area unchanged and
  // avoids the cancellation of large x*y products.
  const double ox = ring[0].x;
  const double oy = ring[0].y;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Coord& a = ring[i];
    const Coord& b = ring[i + 1 == n ? 0 : i + 1];
    sum += (a.x - ox) * (b.y - oy) - (b.x - ox) * (a.y - oy);
  }
  const double area = 0.5 * sum;
  return y_axis == YAxis::Up ? area : -area;
}

}  // namespace kxvector

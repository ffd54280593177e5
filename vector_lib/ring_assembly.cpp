// Point-in-polygon by the crossing-number (even-odd) rule: O'Rourke,
// "Computational Geometry in C", 2nd ed., section 7.4; the edge-crossing test
// follows Franklin's formulation of it.
#include "vector_lib/ring_assembly.h"

#include <algorithm>
#include <cmath>

#include "vector_lib/ring.h"

namespace kxvector {

namespace rings {


bool even_odd_inside(double x, double y, std::span<const Coord> ring) {
  const size_t n = ring.size();
  if (n == 0) return false;
  bool inside = false;
  for (size_t j = 0, i = n - 1; j < n; i = j++) {
    const Coord& a = ring[j];
    const Coord& b = ring[i];
    if ((y < a.y) != (y < b.y) && x < (y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

bool on_segment(const Coord& p, const Coord& a, const Coord& b) {
  if (p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x) || p.y < std::min(a.y, b.y) || p.y > std::max(a.y, b.y))
    return false;
  const double cross = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
  const double scale = std::max({std::fabs(b.x - a.x), std::fabs(b.y - a.y), 1e-300});
  return std::fabs(cross) <= 1e-12 * scale;
}

bool ring_inside(std::span<const Coord> inner, std::span<const Coord> outer) {
  const size_t n = outer.size();
  for (const Coord& p : inner) {
    bool on_boundary = false;
    for (size_t j = 0, i = n - 1; j < n && !on_boundary; i = j++) on_boundary = on_segment(p, outer[i], outer[j]);
    if (!on_boundary) return even_odd_inside(p.x, p.y, outer);
  }
  return false;
}

}  // namespace rings

std::optional<Geometry> polygons_from_rings(std::vector<std::vector<Coord>> input) {
  std::vector<std::vector<Coord>> kept;
  kept.reserve(input.size());
  for (auto& r : input) {
    if (r.size() >= 2 && r.back().x == r.front().x && r.back().y == r.front().y) r.pop_back();
    if (r.size() >= 3) kept.push_back(std::move(r));
  }
  const size_t n = kept.size();
  // A first point outside a ring's box lies on none of its edges and is not
  // inside it, so the box settles most pairs without walking the edges.
  std::vector<BBox> boxes(n);
  for (size_t i = 0; i < n; ++i)
    for (const Coord& c : kept[i]) boxes[i].expand(c.x, c.y);
  auto inside = [&](size_t a, size_t b) {
    const Coord& first = kept[a].front();
    return boxes[b].contains(first.x, first.y) && rings::ring_inside(kept[a], kept[b]);
  };

  std::vector<size_t> depth(n, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      if (i != j && inside(i, j)) ++depth[i];

  struct Outer {
    size_t ring;
    double area;
    std::vector<std::vector<Coord>> holes;
  };
  std::vector<Outer> outers;
  for (size_t i = 0; i < n; ++i)
    if (depth[i] % 2 == 0) outers.push_back({i, std::fabs(signed_area(kept[i], YAxis::Up)), {}});
  for (size_t i = 0; i < n; ++i) {
    if (depth[i] % 2 == 0) continue;
    Outer* best = nullptr;
    for (auto& o : outers)
      if (inside(i, o.ring) && (!best || o.area < best->area)) best = &o;
    if (best) best->holes.push_back(std::move(kept[i]));
  }
  if (outers.empty()) return std::nullopt;
  std::vector<Polygon> polys;
  polys.reserve(outers.size());
  for (auto& o : outers) polys.push_back(Polygon{std::move(kept[o.ring]), std::move(o.holes)});
  if (polys.size() == 1) return Geometry(std::move(polys.front()));
  return Geometry(MultiPolygon{std::move(polys)});
}

}  // namespace kxvector

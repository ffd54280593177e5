#include "core/ops/vector_filter/spatial_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/crs/transformer.h"

namespace gorvex::ops::vector_filter {

using kxvector::Coord;
using kxvector::Geometry;

namespace {

template <class P>
bool within_box(const P& p, const XY& a, const XY& b) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Even-odd point in ring; a point on an edge counts as inside.
template <class R>
bool point_in_ring(const R& ring, double px, double py) {
  const size_t n = ring.size();
  if (n <= 2) return false;
  bool inside = false;
  for (size_t k = 0; k < n; ++k) {
    const XY a{ring[k].x, ring[k].y};
    const XY b{ring[(k + 1) % n].x, ring[(k + 1) % n].y};
    const XY p{px, py};
    if (within_box(p, a, b) && (py - a.y) * (b.x - a.x) - (px - a.x) * (b.y - a.y) == 0) return true;
    if ((py < a.y) != (py < b.y) && px < a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

double orient(const XY& a, const XY& b, const XY& c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

bool segments_meet(const XY& p1, const XY& p2, const XY& r1, const XY& r2) {
  const double t = orient(r1, r2, p1), w = orient(r1, r2, p2);
  const double v = orient(p1, p2, r1), u = orient(p1, p2, r2);
  if (((t > 0 && w < 0) || (t < 0 && w > 0)) && ((v > 0 && u < 0) || (v < 0 && u > 0))) return true;
  if (t == 0 && within_box(p1, r1, r2)) return true;
  if (w == 0 && within_box(p2, r1, r2)) return true;
  if (v == 0 && within_box(r1, p1, p2)) return true;
  if (u == 0 && within_box(r2, p1, p2)) return true;
  return false;
}

XY xy(const Coord& c) { return {c.x, c.y}; }

bool path_intersects(const std::vector<XY>& ring, const std::vector<Coord>& path) {
  if (path.empty()) return false;
  if (ring.size() > 2)
    for (const Coord& c : path)
      if (point_in_ring(ring, c.x, c.y)) return true;
  if (ring.size() > 1 && path.size() >= 2)
    for (size_t i = 0; i + 1 < path.size(); ++i)
      for (size_t k = 0; k + 1 < ring.size(); ++k)
        if (segments_meet(xy(path[i]), xy(path[i + 1]), ring[k], ring[k + 1])) return true;
  return false;
}

bool ring_intersects(const std::vector<XY>& ring, const std::vector<Coord>& r) {
  if (!r.empty() && (r.front().x != r.back().x || r.front().y != r.back().y)) {
    if (path_intersects(ring, {r.back(), r.front()})) return true;
  }
  return path_intersects(ring, r);
}

bool polygon_intersects(const std::vector<XY>& ring, const kxvector::Polygon& p) {
  if (ring_intersects(ring, p.exterior)) return true;
  for (const auto& h : p.interiors)
    if (ring_intersects(ring, h)) return true;
  // No outline meets the filter: it lies wholly inside or wholly outside.
  const XY f = ring.front();
  if (!point_in_ring(p.exterior, f.x, f.y)) return false;
  for (const auto& h : p.interiors)
    if (point_in_ring(h, f.x, f.y)) return false;
  return true;
}

}  // namespace

Result<SpatialFilter> SpatialFilter::make(const std::array<double, 4>& rect,
                                          const std::optional<crs::SpatialRef>& spat_srs,
                                          const crs::SpatialRef& layer_srs) {
  const auto [x0, y0, x1, y1] = rect;
  SpatialFilter f;
  f.ring_ = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
  if (spat_srs && !layer_srs.is_empty() && !spat_srs->same_as(layer_srs)) {
    for (double v : rect)
      if (!std::isfinite(v))
        return kxbase::Err(Error::invalid_argument("spat must be finite when it is given in another CRS"));
    const double step = spat_srs->is_geographic() ? 0.08983152841195213 : 10000.0;
    const XY corners[4][2] = {{{x0, y0}, {x0, y1}}, {{x0, y1}, {x1, y1}}, {{x1, y1}, {x1, y0}}, {{x1, y0}, {x0, y0}}};
    // Bounded densification: an infinite or huge rectangle would give an
    // unbounded number of pieces.
    double total = 0;
    for (const auto& e : corners) {
      const double q = std::hypot(e[1].x - e[0].x, e[1].y - e[0].y) / step;
      total += std::isnan(q) ? 1 : std::max(1.0, std::ceil(q));
    }
    if (!(total <= kMaxPieces))
      return kxbase::Err(Error::invalid_argument(
          "the spat rectangle is too large to be reprojected (it would need more than 1000000 outline points)"));
    std::vector<XY> pts;
    for (const auto& e : corners) {
      const double q = std::hypot(e[1].x - e[0].x, e[1].y - e[0].y) / step;
      const size_t n = std::isnan(q) ? 1 : static_cast<size_t>(std::max(1.0, std::ceil(q)));
      for (size_t l = 0; l < n; ++l) {
        const double t = static_cast<double>(l) / static_cast<double>(n);
        XY p;
        p.x = e[0].x == e[1].x ? e[0].x : e[0].x + t * (e[1].x - e[0].x);
        p.y = e[0].y == e[1].y ? e[0].y : e[0].y + t * (e[1].y - e[0].y);
        pts.push_back(p);
      }
    }
    pts.push_back({x0, y0});
    KX_ASSIGN_OR_RETURN(crs::Transformer tr, crs::Transformer::make(*spat_srs, layer_srs));
    for (XY& p : pts) {
      KX_ASSIGN_OR_RETURN(auto q, tr.transform(p.x, p.y));
      p = {q[0], q[1]};
    }
    f.ring_ = std::move(pts);
  }
  constexpr double inf = std::numeric_limits<double>::infinity();
  f.min_x_ = f.min_y_ = inf;
  f.max_x_ = f.max_y_ = -inf;
  for (const XY& p : f.ring_) {
    if (!std::isnan(p.x)) f.min_x_ = std::min(f.min_x_, p.x), f.max_x_ = std::max(f.max_x_, p.x);
    if (!std::isnan(p.y)) f.min_y_ = std::min(f.min_y_, p.y), f.max_y_ = std::max(f.max_y_, p.y);
  }
  return f;
}

bool SpatialFilter::rectangle_meets(const std::array<double, 4>& rect, const Geometry& g) {
  const auto box = g.bbox();
  if (!box || !box->is_valid()) return false;
  const auto [x0, y0, x1, y1] = rect;
  if (box->max_x < x0 || box->min_x > x1 || box->max_y < y0 || box->min_y > y1) return false;
  // A geometry whose box lies in the rectangle has a coordinate there; only
  // the boxes that cross its outline need the exact test.
  if (box->min_x >= x0 && box->max_x <= x1 && box->min_y >= y0 && box->max_y <= y1) return true;
  SpatialFilter f;
  f.ring_ = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
  f.min_x_ = x0, f.min_y_ = y0, f.max_x_ = x1, f.max_y_ = y1;
  return f.intersects(g);
}

bool SpatialFilter::intersects(const Geometry& g) const {
  const auto box = g.bbox();
  if (!box) return false;
  if (max_x_ < box->min_x || max_y_ < box->min_y || box->max_x < min_x_ || box->max_y < min_y_) return false;
  switch (g.type()) {
    case kxvector::GeometryType::Point: {
      const Coord& c = g.as<kxvector::Point>().coord;
      return point_in_ring(ring_, c.x, c.y);
    }
    case kxvector::GeometryType::LineString: return path_intersects(ring_, g.as<kxvector::LineString>().coords);
    case kxvector::GeometryType::Polygon: return polygon_intersects(ring_, g.as<kxvector::Polygon>());
    case kxvector::GeometryType::MultiPoint:
      for (const Coord& c : g.as<kxvector::MultiPoint>().points)
        if (point_in_ring(ring_, c.x, c.y)) return true;
      return false;
    case kxvector::GeometryType::MultiLineString:
      for (const auto& l : g.as<kxvector::MultiLineString>().lines)
        if (path_intersects(ring_, l)) return true;
      return false;
    case kxvector::GeometryType::MultiPolygon:
      for (const auto& p : g.as<kxvector::MultiPolygon>().polygons)
        if (polygon_intersects(ring_, p)) return true;
      return false;
    case kxvector::GeometryType::GeometryCollection:
      for (const auto& m : g.as<kxvector::GeometryCollection>().geometries)
        if (intersects(m)) return true;
      return false;
  }
  return false;
}

}  // namespace gorvex::ops::vector_filter

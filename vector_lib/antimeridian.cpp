#include "vector_lib/antimeridian.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kxvector::reproject {
namespace {

std::optional<double> lerp_opt(const std::optional<double>& a, const std::optional<double>& b, double t) {
  if (a && b) return *a + t * (*b - *a);
  return std::nullopt;
}

bool same_opt(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;  // NaN compares unequal
}

// Moves x by whole turns until it lies within 180 of prev. Repeated steps of
// 360 as long as few are needed (the common case, exact as written), then a
// closed form so that a huge or corrupt longitude cannot spin the loop.
double unwrap_against(double x, double prev) {
  if (!std::isfinite(x) || !std::isfinite(prev)) return x;
  for (int i = 0; i < 8 && x - prev > 180.0; ++i) x -= 360.0;
  if (x - prev > 180.0) x -= 360.0 * std::ceil((x - prev - 180.0) / 360.0);
  for (int i = 0; i < 8 && x - prev < -180.0; ++i) x += 360.0;
  if (x - prev < -180.0) x += 360.0 * std::ceil((prev - x - 180.0) / 360.0);
  return x;
}

bool exterior_spans_antimeridian(std::span<const Coord> e) {
  const size_t n = e.size();
  for (size_t j = 1; j < n; ++j)
    if (std::fabs(e[j].x - e[j - 1].x) > 180.0) return true;
  return std::fabs(e[0].x - e[n - 1].x) > 180.0;
}

}  // namespace

double wrap_longitude(double x) {
  double r = std::fmod(x, 360.0);
  if (r > 180.0) r -= 360.0;
  else if (r < -180.0) r += 360.0;
  return r;
}

void dedup_consecutive(std::vector<Coord>& coords) {
  if (coords.size() < 2) return;
  size_t kept = 0;
  for (size_t i = 1; i < coords.size(); ++i) {
    const Coord& last = coords[kept];
    const Coord& c = coords[i];
    const bool dup = std::fabs(c.x - last.x) < kDuplicateTolerance &&
                     std::fabs(c.y - last.y) < kDuplicateTolerance && same_opt(c.z, last.z) &&
                     same_opt(c.m, last.m);
    if (!dup) coords[++kept] = c;
  }
  coords.resize(kept + 1);
}

bool point_in_ring(double x, double y, std::span<const Coord> ring) {
  const size_t n = ring.size();
  if (n < 3) return false;
  bool inside = false;
  for (size_t k = 0, j = n - 1; k < n; j = k++) {
    const Coord& a = ring[k];
    const Coord& b = ring[j];
    if ((a.y > y) != (b.y > y)) {
      const double xc = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (xc > x) inside = !inside;
    }
  }
  return inside;
}

namespace {

// Is (x, y) on the segment a-b (within a relative tolerance of its length)?
bool on_segment(double x, double y, const Coord& a, const Coord& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  if (len2 == 0) return x == a.x && y == a.y;  // a repeated vertex
  const double cross = (x - a.x) * dy - (y - a.y) * dx;
  const double scale = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y), 1.0});
  if (std::fabs(cross) > 1e-12 * scale * std::sqrt(len2) + 1e-300) return false;
  const double t = (x - a.x) * dx + (y - a.y) * dy;
  return t >= 0 && t <= len2;
}

bool on_boundary(const Coord& c, std::span<const Coord> ring) {
  if (ring.empty()) return false;
  for (size_t k = 0, j = ring.size() - 1; k < ring.size(); j = k++)
    if (on_segment(c.x, c.y, ring[j], ring[k])) return true;
  return false;
}

}  // namespace

// The mean of the hole's vertices is no witness: for a hole that is not
// convex (a U inside a U) it can fall into a notch of the exterior although
// the hole lies wholly inside. So every vertex is tested; only when all of
// them lie on the boundary does the mean decide.
bool hole_within(std::span<const Coord> hole, std::span<const Coord> exterior) {
  if (hole.empty()) return false;
  bool decided = false;
  double sx = 0, sy = 0;
  for (const Coord& c : hole) {
    sx += c.x;
    sy += c.y;
    if (on_boundary(c, exterior)) continue;
    if (!point_in_ring(c.x, c.y, exterior)) return false;
    decided = true;
  }
  if (decided) return true;
  const double count = static_cast<double>(hole.size());
  return point_in_ring(sx / count, sy / count, exterior);
}

std::vector<std::vector<Coord>> split_linestring_at_antimeridian(std::span<const Coord> line) {
  const size_t n = line.size();
  if (n < 2) return {std::vector<Coord>(line.begin(), line.end())};
  std::vector<std::vector<Coord>> parts;
  std::vector<Coord> current{line[0]};
  for (size_t i = 1; i < n; ++i) {
    const Coord& p = line[i - 1];
    const Coord& c = line[i];
    double e = c.x;
    if (c.x - p.x > 180.0) e = c.x - 360.0;
    else if (c.x - p.x < -180.0) e = c.x + 360.0;
    if ((e > 180.0 || e < -180.0) && std::fabs(e - p.x) > kDegenerateSegment) {
      const double b = e > 180.0 ? 180.0 : -180.0;
      const double t = (b - p.x) / (e - p.x);
      Coord cross{b, p.y + t * (c.y - p.y), lerp_opt(p.z, c.z, t), lerp_opt(p.m, c.m, t)};
      current.push_back(cross);
      parts.push_back(std::move(current));
      cross.x = -b;
      current = {cross};
    }
    Coord next = c;
    next.x = wrap_longitude(e);
    current.push_back(next);
  }
  if (current.size() >= 2) parts.push_back(std::move(current));
  if (parts.empty()) return {std::vector<Coord>(line.begin(), line.end())};
  return parts;
}

std::vector<Ring> clip_ring_against_vertical(std::span<const Coord> ring, ClipSide side, double x0) {
  const size_t n = ring.size();
  if (n < 3) return {};
  auto inside = [&](const Coord& c) { return side == ClipSide::Left ? c.x <= x0 : c.x >= x0; };
  auto intersect = [&](const Coord& p, const Coord& q, Ring& out) {
    const double dx = q.x - p.x;
    if (!(std::fabs(dx) >= kDegenerateSegment)) return;
    const double t = (x0 - p.x) / dx;
    if (!(t >= 0.0 && t <= 1.0)) return;
    out.push_back(Coord{p.x + t * dx, p.y + t * (q.y - p.y), lerp_opt(p.z, q.z, t), lerp_opt(p.m, q.m, t)});
  };
  Ring out;
  out.reserve(n + 2);
  for (size_t i = 1; i <= n; ++i) {
    const Coord& p = ring[i - 1];
    const Coord& q = ring[i % n];
    const bool pin = inside(p);
    const bool qin = inside(q);
    if (pin && qin) {
      out.push_back(q);
    } else if (pin) {
      intersect(p, q, out);
    } else if (qin) {
      intersect(p, q, out);
      out.push_back(q);
    }
  }
  if (out.size() < 3) return {};
  dedup_consecutive(out);
  if (out.size() < 3) return {};
  return {std::move(out)};
}

std::vector<Ring> split_simple_ring_at_antimeridian(std::span<const Coord> ring) {
  const size_t n = ring.size();
  if (n <= 2) return {Ring(ring.begin(), ring.end())};
  Ring unwrapped(ring.begin(), ring.end());
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) unwrapped[i].x = unwrap_against(unwrapped[i].x, unwrapped[i - 1].x);
    const double x = unwrapped[i].x;
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  if (lo >= -180.0 && hi <= 180.0) return {Ring(ring.begin(), ring.end())};

  const bool east = hi > 180.0;
  const double meridian = east ? 180.0 : -180.0;
  const double shift = east ? -360.0 : 360.0;
  std::vector<Ring> out = clip_ring_against_vertical(unwrapped, east ? ClipSide::Left : ClipSide::Right, meridian);
  for (Ring& far : clip_ring_against_vertical(unwrapped, east ? ClipSide::Right : ClipSide::Left, meridian)) {
    for (Coord& c : far) c.x = wrap_longitude(c.x + shift);
    out.push_back(std::move(far));
  }
  return out;
}

GeoResult<Geometry> split_polygon_if_needed(std::span<const Coord> exterior,
                                            std::span<const Ring> interiors) {
  auto unchanged = [&](std::span<const Coord> ext) {
    return Geometry(Polygon{Ring(ext.begin(), ext.end()),
                            std::vector<Ring>(interiors.begin(), interiors.end())});
  };
  if (exterior.size() < 2 || !exterior_spans_antimeridian(exterior)) return unchanged(exterior);

  std::vector<Ring> pieces = split_simple_ring_at_antimeridian(exterior);
  if (pieces.empty()) return unchanged(exterior);
  if (pieces.size() < 2) return unchanged(pieces[0]);

  MultiPolygon mp;
  mp.polygons.reserve(pieces.size());
  for (Ring& r : pieces) mp.polygons.push_back(Polygon{std::move(r), {}});

  for (const Ring& hole : interiors) {
    for (Ring& piece : split_simple_ring_at_antimeridian(hole)) {
      if (piece.empty())
        return kxbase::Err(GeoError::projection("invalid polygon hole during antimeridian split"));
      // Judged by the piece's vertices: the cut leaves a U- or C-shaped
      // hole whose vertex mean lies outside it, in a notch of its exterior.
      Polygon* owner = nullptr;
      for (Polygon& p : mp.polygons) {
        if (hole_within(piece, p.exterior)) {
          owner = &p;
          break;
        }
      }
      if (!owner)
        return kxbase::Err(GeoError::projection(
            "unable to assign polygon hole during antimeridian split; use NormalizeLon180 or "
            "feature failure policy"));
      owner->interiors.push_back(std::move(piece));
    }
  }
  return Geometry(std::move(mp));
}

}  // namespace kxvector::reproject

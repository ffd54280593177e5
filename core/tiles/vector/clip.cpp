#include "core/tiles/vector/clip.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gorvex::tiles::clip {
namespace {

constexpr double kMinNormal = 2.2250738585072014e-308;

double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

Pt corner(const Rect& r, long long k) {
  switch (((k % 4) + 4) % 4) {
    case 0: return {r.xmin, r.ymin};
    case 1: return {r.xmax, r.ymin};
    case 2: return {r.xmax, r.ymax};
    default: return {r.xmin, r.ymax};
  }
}

void drop_repeats(std::vector<Pt>& pts) {
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
}

void drop_closing(std::vector<Pt>& pts) {
  while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
}

}  // namespace

double doubled_area(std::span<const Pt> ring) {
  double sum = 0;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const Pt& a = ring[i];
    const Pt& b = ring[i + 1 == n ? 0 : i + 1];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

bool point_in_ring(std::span<const Pt> ring, Pt p) {
  bool in = false;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const Pt& a = ring[i];
    const Pt& b = ring[i + 1 == n ? 0 : i + 1];
    if ((p.y < a.y) != (p.y < b.y) && p.x < (p.y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double perimeter_pos(const Rect& r, Pt p) {
  const double bottom = std::fabs(p.y - r.ymin), right = std::fabs(p.x - r.xmax), top = std::fabs(p.y - r.ymax),
               left = std::fabs(p.x - r.xmin);
  int side = 0;
  double best = bottom;
  if (right < best) side = 1, best = right;
  if (top < best) side = 2, best = top;
  if (left < best) side = 3, best = left;
  const double w = std::max(r.xmax - r.xmin, kMinNormal), h = std::max(r.ymax - r.ymin, kMinNormal);
  switch (side) {
    case 0: return clamp01((p.x - r.xmin) / w);
    case 1: return 1 + clamp01((p.y - r.ymin) / h);
    case 2: return 2 + clamp01((r.xmax - p.x) / w);
    default: return std::fmod(3 + clamp01((r.ymax - p.y) / h), 4.0);
  }
}

std::optional<SegmentClip> clip_segment(Pt a, Pt b, const Rect& r) {
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  // One axis of the parametric (Liang-Barsky) clip; false when rejected.
  auto axis = [&](double a0, double d, double lo, double hi) {
    if (d != 0) {
      double t = (a0 - lo) / -d;
      if (d > 0) {
        if (t > t1) return false;
        t0 = std::max(t0, t);
      } else {
        if (t < t0) return false;
        t1 = std::min(t1, t);
      }
      t = (hi - a0) / d;
      if (d < 0) {
        if (t > t1) return false;
        t0 = std::max(t0, t);
      } else {
        if (t < t0) return false;
        t1 = std::min(t1, t);
      }
      return true;
    }
    return !(a0 < lo || a0 > hi);
  };
  if (!axis(a.x, dx, r.xmin, r.xmax)) return std::nullopt;
  if (!axis(a.y, dy, r.ymin, r.ymax)) return std::nullopt;
  auto at = [&](double t) -> Pt {
    if (t == 0) return a;
    if (t == 1) return b;
    return {a.x + t * dx, a.y + t * dy};
  };
  return SegmentClip{at(t0), at(t1), t1 < 1};
}

void push_chain(std::vector<Chain>& out, std::vector<Pt> points, const Rect& r) {
  if (points.size() < 2) return;
  const double s = perimeter_pos(r, points.front()), e = perimeter_pos(r, points.back());
  out.push_back(Chain{std::move(points), s, e});
}

std::optional<std::vector<Chain>> chains(std::span<const Pt> ring, const Rect& r) {
  const size_t n = ring.size();
  size_t s = n;
  for (size_t i = 0; i < n; ++i)
    if (!r.contains(ring[i])) {
      s = i;
      break;
    }
  if (s == n) return std::nullopt;
  std::vector<Chain> out;
  std::optional<std::vector<Pt>> open;
  for (size_t k = 0; k < n; ++k) {
    const Pt a = ring[(s + k) % n], b = ring[(s + k + 1) % n];
    const auto c = clip_segment(a, b, r);
    if (!c) continue;
    if (r.contains(a) && c->p == a) {
      if (!open) open.emplace(1, c->p);
    } else if (!open) {
      open.emplace(1, c->p);
    } else if (!(open->back() == c->p)) {
      push_chain(out, std::move(*open), r);
      open.emplace(1, c->p);
    }
    if (!(c->q == open->back())) open->push_back(c->q);
    if (c->left) {
      push_chain(out, std::move(*open), r);
      open.reset();
    }
  }
  if (open) push_chain(out, std::move(*open), r);
  return out;
}

std::vector<Polygon> clip_polygon(const std::vector<Ring>& input, const Rect& r) {
  std::vector<Ring> rings;
  for (const Ring& in : input) {
    Ring ring = in;
    drop_repeats(ring);
    drop_closing(ring);
    if (ring.size() >= 3) rings.push_back(std::move(ring));
  }
  if (rings.empty()) return {};
  // Exteriors counter-clockwise, holes clockwise (y up): the interior lies to
  // the left of every ring, which the chain walk relies on.
  for (size_t i = 0; i < rings.size(); ++i) {
    const double a = doubled_area(rings[i]);
    if (i == 0 ? !(a > 0) : a > 0) std::reverse(rings[i].begin(), rings[i].end());
  }

  std::vector<Chain> list;
  bool whole_exterior = false;
  std::vector<size_t> whole_holes;
  std::vector<bool> hole_cut(rings.size(), false);
  if (auto c = chains(rings[0], r))
    list = std::move(*c);
  else
    whole_exterior = true;
  for (size_t h = 1; h < rings.size(); ++h) {
    if (auto c = chains(rings[h], r)) {
      hole_cut[h] = true;
      for (auto& ch : *c) list.push_back(std::move(ch));
    } else {
      whole_holes.push_back(h);
    }
  }

  std::vector<Polygon> result;
  if (whole_exterior) result.push_back({rings[0]});

  if (!list.empty()) {
    std::vector<bool> used(list.size(), false);
    for (size_t start = 0; start < list.size(); ++start) {
      if (used[start]) continue;
      Ring ring;
      size_t current = start;
      for (size_t steps = 0; steps <= list.size(); ++steps) {
        used[current] = true;
        const Chain& ch = list[current];
        ring.insert(ring.end(), ch.points.begin(), ch.points.end());
        const double e = ch.end;
        size_t winner = start;
        double best = INFINITY;
        for (size_t i = 0; i < list.size(); ++i) {
          if (used[i] && i != start) continue;
          double d = std::fmod(list[i].start - e, 4.0);
          if (d < 0) d += 4;
          if (d < best) best = d, winner = i;
        }
        for (double c = std::floor(e) + 1; c < e + best; c += 1) ring.push_back(corner(r, static_cast<long long>(c)));
        if (winner == start) break;
        current = winner;
      }
      drop_repeats(ring);
      drop_closing(ring);
      if (ring.size() < 3 || !(doubled_area(ring) > 0)) continue;
      result.push_back({std::move(ring)});
    }
  } else {
    const Pt centre{(r.xmin + r.xmax) / 2, (r.ymin + r.ymax) / 2};
    bool in_hole = false;
    for (size_t h = 1; h < rings.size(); ++h)
      if (hole_cut[h] && point_in_ring(rings[h], centre)) {
        in_hole = true;
        break;
      }
    if (!in_hole && result.empty() && point_in_ring(rings[0], centre))
      result.push_back({Ring{{r.xmin, r.ymin}, {r.xmax, r.ymin}, {r.xmax, r.ymax}, {r.xmin, r.ymax}}});
  }

  for (size_t h : whole_holes) {
    for (Polygon& poly : result)
      if (point_in_ring(poly.front(), rings[h].front())) {
        poly.push_back(rings[h]);
        break;
      }
  }
  for (Polygon& poly : result)
    for (Ring& ring : poly) ring.push_back(ring.front());
  return result;
}

std::vector<Line> clip_line(std::span<const Pt> points, const Rect& r) {
  std::vector<Line> out;
  if (points.size() < 2) return out;
  Line piece;
  auto emit = [&] {
    if (piece.size() >= 2) out.push_back(std::move(piece));
    piece.clear();
  };
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const auto c = clip_segment(points[i], points[i + 1], r);
    if (!c) {
      emit();
      continue;
    }
    if (piece.empty()) piece.push_back(c->p);
    if (!(piece.back() == c->p)) {
      emit();
      piece.push_back(c->p);
    }
    if (!(c->q == c->p && piece.size() > 1)) piece.push_back(c->q);
    if (c->left) emit();
  }
  emit();
  std::vector<Line> kept;
  for (Line& l : out) {
    drop_repeats(l);
    if (l.size() >= 2) kept.push_back(std::move(l));
  }
  return kept;
}

std::vector<Pt> simplify(std::span<const Pt> points, double tolerance) {
  const size_t n = points.size();
  if (n < 3 || !(tolerance > 0)) return std::vector<Pt>(points.begin(), points.end());
  std::vector<bool> keep(n, false);
  keep[0] = keep[n - 1] = true;
  std::vector<std::pair<size_t, size_t>> stack;
  if (points[0] == points[n - 1] && n >= 4) {
    keep[n / 2] = true;
    stack.emplace_back(0, n / 2);
    stack.emplace_back(n / 2, n - 1);
  } else {
    stack.emplace_back(0, n - 1);
  }
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    if (b <= a + 1) {
      stack.pop_back();
      continue;
    }
    const Pt pa = points[a], pb = points[b];
    const double ex = pb.x - pa.x, ey = pb.y - pa.y, len2 = ex * ex + ey * ey;
    double far = -1;
    size_t w = a;
    for (size_t i = a + 1; i < b; ++i) {
      const Pt p = points[i];
      double d;
      if (len2 == 0) {
        d = std::hypot(p.x - pa.x, p.y - pa.y);
      } else {
        const double u = clamp01(((p.x - pa.x) * ex + (p.y - pa.y) * ey) / len2);
        d = std::hypot(p.x - (pa.x + u * ex), p.y - (pa.y + u * ey));
      }
      if (d > far) far = d, w = i;
    }
    if (far > tolerance) {
      keep[w] = true;
      stack.back() = {a, w};
      stack.emplace_back(w, b);
    } else {
      stack.pop_back();
    }
  }
  std::vector<Pt> out;
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) out.push_back(points[i]);
  return out;
}

void BoxBuilder::add(Pt p) {
  if (!any_) {
    box_ = {p.x, p.y, p.x, p.y};
    any_ = true;
    return;
  }
  auto lo = [](double& b, double v) {
    if (std::isnan(v)) return;
    if (std::isnan(b) || v < b) b = v;
  };
  auto hi = [](double& b, double v) {
    if (std::isnan(v)) return;
    if (std::isnan(b) || v > b) b = v;
  };
  lo(box_.xmin, p.x);
  lo(box_.ymin, p.y);
  hi(box_.xmax, p.x);
  hi(box_.ymax, p.y);
}

std::optional<Rect> bbox(std::span<const Line> lines) {
  BoxBuilder b;
  for (const Line& l : lines)
    for (const Pt& p : l) b.add(p);
  return b.box();
}

}  // namespace gorvex::tiles::clip

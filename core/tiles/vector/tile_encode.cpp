#include "core/tiles/vector/tile_encode.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace gorvex::tiles::vector {
namespace {

using clip::Pt;
using mvt::Path;
using mvt::TilePoint;

int32_t saturate32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

TilePoint quantise(Pt p, const TilePlacement& t) {
  // std::round rounds halves away from zero.
  return {saturate32(std::round((p.x - t.west) * t.extent / t.size)),
          saturate32(std::round((t.north - p.y) * t.extent / t.size))};
}

Path quantise_path(std::span<const Pt> pts, const TilePlacement& t) {
  Path out;
  out.reserve(pts.size());
  for (const Pt& p : pts) {
    const TilePoint q = quantise(p, t);
    if (out.empty() || !(out.back() == q)) out.push_back(q);
  }
  return out;
}

void drop_repeats(Path& p) { p.erase(std::unique(p.begin(), p.end()), p.end()); }

// Shoelace sum over the closed ring in 64-bit integers (exact for tile
// coordinates of the sizes written; wider values are summed in 128 bits).
__int128 shoelace(const Path& ring) {
  __int128 sum = 0;
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    const TilePoint& a = ring[i];
    const TilePoint& b = ring[i + 1 == n ? 0 : i + 1];
    sum += __int128(a.x) * b.y - __int128(b.x) * a.y;
  }
  return sum;
}

std::vector<Pt> to_pts(std::span<const kxvector::Coord> coords) {
  std::vector<Pt> out;
  out.reserve(coords.size());
  for (const auto& c : coords) out.push_back({c.x, c.y});
  return out;
}

std::vector<clip::Ring> polygon_rings(const kxvector::Polygon& p) {
  std::vector<clip::Ring> rings;
  rings.reserve(1 + p.interiors.size());
  rings.push_back(to_pts(p.exterior));
  for (const auto& h : p.interiors) rings.push_back(to_pts(h));
  return rings;
}

bool inside(const clip::Rect& box, const clip::Rect& r) {
  return r.xmin <= box.xmin && r.ymin <= box.ymin && box.xmax <= r.xmax && box.ymax <= r.ymax;
}

__int128 cross(TilePoint o, TilePoint a, TilePoint b) {
  return (__int128(a.x) - o.x) * (__int128(b.y) - o.y) - (__int128(a.y) - o.y) * (__int128(b.x) - o.x);
}

bool within_box(TilePoint p, TilePoint a, TilePoint b) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

bool segments_meet(TilePoint p1, TilePoint p2, TilePoint p3, TilePoint p4) {
  const __int128 d1 = cross(p3, p4, p1), d2 = cross(p3, p4, p2), d3 = cross(p1, p2, p3), d4 = cross(p1, p2, p4);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  return (d1 == 0 && within_box(p1, p3, p4)) || (d2 == 0 && within_box(p2, p3, p4)) ||
         (d3 == 0 && within_box(p3, p1, p2)) || (d4 == 0 && within_box(p4, p1, p2));
}

__int128 abs128(__int128 v) { return v < 0 ? -v : v; }

// The first crossing pair (smallest i, then j) of non-adjacent edges.
std::optional<std::pair<size_t, size_t>> first_crossing(const Path& ring) {
  const size_t n = ring.size();
  int64_t xmin = ring[0].x, xmax = xmin, ymin = ring[0].y, ymax = ymin;
  for (const auto& p : ring) {
    xmin = std::min<int64_t>(xmin, p.x);
    xmax = std::max<int64_t>(xmax, p.x);
    ymin = std::min<int64_t>(ymin, p.y);
    ymax = std::max<int64_t>(ymax, p.y);
  }
  int64_t g = static_cast<int64_t>(std::ceil(std::sqrt(double(n))));
  if (g < 2) g = 1;
  if (g > 256) g = 256;
  const int64_t cw = std::max<int64_t>((xmax - xmin) / g, 0) + 1, ch = std::max<int64_t>((ymax - ymin) / g, 0) + 1;
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells;
  for (size_t i = 0; i < n; ++i) {
    const TilePoint a = ring[i], b = ring[(i + 1) % n];
    const int64_t cx0 = (std::min<int64_t>(a.x, b.x) - xmin) / cw, cx1 = (std::max<int64_t>(a.x, b.x) - xmin) / cw;
    const int64_t cy0 = (std::min<int64_t>(a.y, b.y) - ymin) / ch, cy1 = (std::max<int64_t>(a.y, b.y) - ymin) / ch;
    for (int64_t cx = cx0; cx <= cx1; ++cx)
      for (int64_t cy = cy0; cy <= cy1; ++cy) cells[uint64_t(cx) << 32 | uint64_t(cy)].push_back(uint32_t(i));
  }
  std::optional<std::pair<size_t, size_t>> best;
  for (const auto& [cell, edges] : cells) {
    for (size_t u = 0; u < edges.size(); ++u) {
      const size_t i = edges[u];
      if (best && i > best->first) break;  // edges are listed in ascending order
      for (size_t v = u + 1; v < edges.size(); ++v) {
        const size_t j = edges[v];
        if (best && std::make_pair(i, j) >= *best) break;
        if (j == i + 1 || (i == 0 && j == n - 1)) continue;
        if (segments_meet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n])) {
          best = std::make_pair(i, j);
          break;
        }
      }
    }
  }
  return best;
}

}  // namespace

namespace {

// Where edges p1-p2 and p3-p4, known to meet, meet: the touching end, or the
// crossing point rounded to the nearest tile position.
TilePoint meeting_point(TilePoint p1, TilePoint p2, TilePoint p3, TilePoint p4) {
  const __int128 d1 = cross(p3, p4, p1), d2 = cross(p3, p4, p2), d3 = cross(p1, p2, p3), d4 = cross(p1, p2, p4);
  if (d1 == 0 && within_box(p1, p3, p4)) return p1;
  if (d2 == 0 && within_box(p2, p3, p4)) return p2;
  if (d3 == 0 && within_box(p3, p1, p2)) return p3;
  if (d4 == 0 && within_box(p4, p1, p2)) return p4;
  // p1 + t (p2 - p1) with t = d1 / (d1 - d2), 0 < t < 1.
  const long double t = static_cast<long double>(d1) / static_cast<long double>(d1 - d2);
  return {static_cast<int64_t>(std::llround(p1.x + t * (static_cast<long double>(p2.x) - p1.x))),
          static_cast<int64_t>(std::llround(p1.y + t * (static_cast<long double>(p2.y) - p1.y)))};
}

// Consecutive repeats and a closing vertex equal to the first removed.
void tidy_loop(Path& p) {
  drop_repeats(p);
  while (p.size() > 1 && p.back() == p.front()) p.pop_back();
}

}  // namespace

std::vector<Path> split_ring(Path ring) {
  // Each crossing cuts a ring into two loops that both keep the crossing
  // point, as a self-crossing ring made valid covers both: a bow tie gives
  // its two triangles. Both loops are smaller than the ring they come from;
  // after 32 cuts the loops left go on as they are.
  std::vector<Path> out, todo{std::move(ring)};
  int cuts = 0;
  while (!todo.empty()) {
    Path r = std::move(todo.back());
    todo.pop_back();
    std::optional<std::pair<size_t, size_t>> hit;
    if (r.size() >= 4 && cuts < 32) hit = first_crossing(r);
    if (!hit) {
      out.push_back(std::move(r));
      continue;
    }
    ++cuts;
    const auto [i, j] = *hit;
    const size_t n = r.size();
    const TilePoint x = meeting_point(r[i], r[(i + 1) % n], r[j], r[(j + 1) % n]);
    Path a(r.begin() + i + 1, r.begin() + j + 1);
    a.push_back(x);
    Path b(r.begin(), r.begin() + i + 1);
    b.push_back(x);
    b.insert(b.end(), r.begin() + j + 1, r.end());
    tidy_loop(a);
    tidy_loop(b);
    // B holds the ring's first vertex: it comes out first.
    todo.push_back(std::move(a));
    todo.push_back(std::move(b));
  }
  return out;
}

void collect_points(const kxvector::Geometry& g, std::vector<Pt>& out) {
  using namespace kxvector;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Point>) {
          out.push_back({v.coord.x, v.coord.y});
        } else if constexpr (std::is_same_v<T, LineString>) {
          for (const auto& c : v.coords) out.push_back({c.x, c.y});
        } else if constexpr (std::is_same_v<T, kxvector::Polygon>) {
          for (const auto& c : v.exterior) out.push_back({c.x, c.y});
        } else if constexpr (std::is_same_v<T, MultiPoint>) {
          for (const auto& c : v.points) out.push_back({c.x, c.y});
        } else if constexpr (std::is_same_v<T, MultiLineString>) {
          for (const auto& l : v.lines)
            for (const auto& c : l) out.push_back({c.x, c.y});
        } else if constexpr (std::is_same_v<T, MultiPolygon>) {
          for (const auto& p : v.polygons)
            for (const auto& c : p.exterior) out.push_back({c.x, c.y});
        } else {
          for (const auto& m : v.geometries) collect_points(m, out);
        }
      },
      g.variant());
}

PreparedPart prepare_part(const kxvector::Geometry& g) {
  using namespace kxvector;
  PreparedPart p;
  clip::BoxBuilder box;
  switch (g.type()) {
    case GeometryType::Point:
      p.kind = PreparedPart::Kind::Point;
      p.points.push_back({g.as<Point>().coord.x, g.as<Point>().coord.y});
      break;
    case GeometryType::MultiPoint:
      p.kind = PreparedPart::Kind::MultiPoint;
      p.points = to_pts(g.as<MultiPoint>().points);
      break;
    case GeometryType::LineString:
      p.kind = PreparedPart::Kind::Lines;
      p.lines.push_back(to_pts(g.as<LineString>().coords));
      break;
    case GeometryType::MultiLineString:
      p.kind = PreparedPart::Kind::Lines;
      for (const auto& l : g.as<MultiLineString>().lines) p.lines.push_back(to_pts(l));
      break;
    case GeometryType::Polygon:
      p.kind = PreparedPart::Kind::Polygons;
      p.polygons.push_back(polygon_rings(g.as<kxvector::Polygon>()));
      break;
    case GeometryType::MultiPolygon:
      p.kind = PreparedPart::Kind::Polygons;
      for (const auto& poly : g.as<MultiPolygon>().polygons) p.polygons.push_back(polygon_rings(poly));
      break;
    case GeometryType::GeometryCollection:
      break;
  }
  for (const auto& l : p.lines)
    for (const Pt& q : l) box.add(q);
  for (const auto& poly : p.polygons)
    for (const auto& r : poly)
      for (const Pt& q : r) box.add(q);
  p.box = box.box();
  return p;
}

std::optional<EncodedGeometry> encode_for_tile(const PreparedPart& part, const TilePlacement& t) {
  using Kind = PreparedPart::Kind;
  switch (part.kind) {
    case Kind::Point: {
      const Pt p = part.points[0];
      if (!t.clip.contains(p)) return std::nullopt;
      const TilePoint q = quantise(p, t);
      return EncodedGeometry{1, mvt::encode_points(std::span(&q, 1))};
    }
    case Kind::MultiPoint: {
      Path kept;
      std::unordered_set<uint64_t> seen;
      for (const Pt& p : part.points) {
        if (!t.clip.contains(p)) continue;
        const TilePoint q = quantise(p, t);
        if (seen.insert(uint64_t(uint32_t(q.x)) << 32 | uint32_t(q.y)).second) kept.push_back(q);
      }
      if (kept.empty()) return std::nullopt;
      return EncodedGeometry{1, mvt::encode_points(kept)};
    }
    case Kind::Lines: {
      if (!part.box) return std::nullopt;
      std::vector<clip::Line> pieces;
      const std::vector<clip::Line>* lines = &part.lines;
      if (!inside(*part.box, t.clip)) {
        for (const auto& l : part.lines)
          for (auto& piece : clip::clip_line(l, t.clip)) pieces.push_back(std::move(piece));
        lines = &pieces;
      }
      EncodedGeometry out{2, {}};
      TilePoint cursor{0, 0};
      for (const auto& l : *lines) {
        const Path q = t.tolerance > 0 ? quantise_path(clip::simplify(l, t.tolerance), t) : quantise_path(l, t);
        if (q.size() < 2) continue;
        mvt::encode_path(out.commands, q, false, cursor);
      }
      if (out.commands.empty()) return std::nullopt;
      return out;
    }
    case Kind::Polygons: {
      if (!part.box) return std::nullopt;
      std::vector<std::vector<clip::Ring>> polys;
      if (inside(*part.box, t.clip)) {
        polys = part.polygons;
        for (auto& poly : polys)
          for (auto& ring : poly)
            if (ring.size() > 1 && !(ring.back() == ring.front())) ring.push_back(ring.front());
      } else {
        for (const auto& poly : part.polygons)
          for (auto& cut : clip::clip_polygon(poly, t.clip)) polys.push_back(std::move(cut));
      }
      EncodedGeometry out{3, {}};
      TilePoint cursor{0, 0};
      for (auto& poly : polys) {
        for (size_t r = 0; r < poly.size(); ++r) {
          Path q = t.tolerance > 0 ? quantise_path(clip::simplify(poly[r], t.tolerance), t) : quantise_path(poly[r], t);
          while (q.size() > 1 && q.back() == q.front()) q.pop_back();
          // The simple loops of the ring (one unless it crosses itself),
          // degenerate ones left out.
          std::vector<std::pair<Path, __int128>> loops;
          for (Path& loop : split_ring(std::move(q))) {
            drop_repeats(loop);
            const __int128 area = loop.size() < 3 ? 0 : shoelace(loop);
            if (area != 0) loops.emplace_back(std::move(loop), area);
          }
          if (loops.empty()) {
            if (r == 0) break;  // a collapsed exterior takes its holes with it
            continue;
          }
          // The holes that follow belong to the last exterior written: the
          // largest loop of a split exterior goes last.
          if (r == 0 && loops.size() > 1) {
            const auto big = std::max_element(loops.begin(), loops.end(), [](const auto& u, const auto& v) {
              return abs128(u.second) < abs128(v.second);
            });
            std::rotate(big, big + 1, loops.end());
          }
          for (auto& [loop, area] : loops) {
            if (r == 0 ? area < 0 : area > 0) std::reverse(loop.begin(), loop.end());
            mvt::encode_path(out.commands, loop, true, cursor);
          }
        }
      }
      if (out.commands.empty()) return std::nullopt;
      return out;
    }
    case Kind::Nothing:
      return std::nullopt;
  }
  return std::nullopt;
}

double feature_weight(uint32_t type, std::span<const uint32_t> commands) {
  const auto g = mvt::decode_geometry(type, commands);
  if (!g) return 0;
  if (const auto* lines = std::get_if<mvt::TileLines>(&*g)) {
    double sum = 0;
    for (const auto& l : lines->lines)
      for (size_t i = 0; i + 1 < l.size(); ++i) sum += std::hypot(double(l[i + 1].x) - l[i].x, double(l[i + 1].y) - l[i].y);
    return sum;
  }
  if (const auto* polys = std::get_if<mvt::TilePolygons>(&*g)) {
    double sum = 0;
    for (const auto& poly : polys->polygons) {
      double a = 0;
      for (size_t r = 0; r < poly.size(); ++r) {
        double s = 0;
        const Path& ring = poly[r];
        for (size_t i = 0; i < ring.size(); ++i) {
          const TilePoint& p = ring[i];
          const TilePoint& q = ring[(i + 1) % ring.size()];
          s += double(p.x) * q.y - double(q.x) * p.y;
        }
        a += r == 0 ? std::fabs(s) : -std::fabs(s);
      }
      sum += a / 2;
    }
    return sum;
  }
  return 0;
}

}  // namespace gorvex::tiles::vector

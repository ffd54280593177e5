// Geometries of an RFC 7946 document cut at the antimeridian.
//
// RFC 7946 (section 3.1.9) asks that a geometry crossing the antimeridian be
// cut in two, each part within longitudes -180..180, since every reader takes
// a segment between two positions as the straight line on the lon/lat plane.
// Longitudes beyond +-180 are cut on the plane at every meridian 180 + 360 k
// and each part is moved by whole turns into -180..180, as the reference
// writer does. Positions reprojected from a projected CRS arrive wrapped into
// -180..180; where they lie on the source's plane is recovered first by
// putting every longitude within 180 degrees of the projection's central
// meridian (the plane of a projection centred on 150 E runs from -30 to 330),
// so a shape the source draws across 180 is cut there and one it draws from
// -170 to 170 through 0 stays whole, again as the reference writer decides.
#include "core/drivers/vector/geojson/antimeridian_cut.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "vector_lib/antimeridian.h"


namespace gorvex::drivers::geojson {

using kxvector::Coord;
using kxvector::Geometry;
using kxvector::Ring;

namespace {

// Cutting a segment across more meridians than this is no longer a map: such
// a segment is kept as it is.
constexpr double kMaxTurns = 8.0;

std::optional<double> lerp(const std::optional<double>& a, const std::optional<double>& b, double t) {
  if (a && b) return *a + t * (*b - *a);
  return std::nullopt;
}

bool out_of_range(double x) { return std::isfinite(x) && (x < -180.0 || x > 180.0); }

// Whole turns that bring x into -180..180 (180 itself stays).
double turns_of(double x) {
  if (!out_of_range(x)) return 0.0;
  return std::floor((x + 180.0) / 360.0);
}

// Moves a part lying within one band [-180 + 360 k, 180 + 360 k] into the
// first band; the band is the one of the part's middle longitude.
void move_into_range(std::vector<Coord>& part) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const Coord& c : part) {
    if (!std::isfinite(c.x)) continue;
    lo = std::min(lo, c.x);
    hi = std::max(hi, c.x);
  }
  if (!(lo <= hi)) return;
  const double k = turns_of((lo + hi) / 2.0);
  if (k == 0.0) return;
  for (Coord& c : part) c.x -= 360.0 * k;
}

// A line of the plane cut wherever it crosses a meridian 180 + 360 k.
std::vector<std::vector<Coord>> cut_plane_line(const std::vector<Coord>& line) {
  std::vector<std::vector<Coord>> parts;
  if (line.empty()) return {line};
  std::vector<Coord> current{line.front()};
  for (size_t i = 1; i < line.size(); ++i) {
    const Coord& p = line[i - 1];
    const Coord& q = line[i];
    const double dx = q.x - p.x;
    if (std::isfinite(p.x) && std::isfinite(q.x) && dx != 0.0 && std::fabs(dx) <= 360.0 * kMaxTurns &&
        std::fabs(p.x) <= 360.0 * 1e6) {
      // Meridians from p (included) towards q (excluded), in the order the
      // segment meets them; a part ending on a meridian is cut there too.
      const double step = dx > 0 ? 360.0 : -360.0;
      double m = dx > 0 ? 180.0 + 360.0 * std::ceil((p.x - 180.0) / 360.0)
                        : 180.0 + 360.0 * std::floor((p.x - 180.0) / 360.0);
      for (; dx > 0 ? m < q.x : m > q.x; m += step) {
        if (m == p.x) {
          if (current.size() > 1) {
            parts.push_back(std::move(current));
            current = {p};
          }
          continue;
        }
        const double t = (m - p.x) / dx;
        Coord cross{m, p.y + t * (q.y - p.y), lerp(p.z, q.z, t), lerp(p.m, q.m, t)};
        current.push_back(cross);
        parts.push_back(std::move(current));
        current = {cross};
      }
    }
    current.push_back(q);
  }
  parts.push_back(std::move(current));
  for (auto& part : parts) move_into_range(part);
  return parts;
}

// A polygon of the plane cut into the bands [-180 + 360 k, 180 + 360 k] its
// exterior reaches, each piece moved into the first band.
std::vector<kxvector::Polygon> cut_plane_polygon(const kxvector::Polygon& p) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const Coord& c : p.exterior) {
    if (!std::isfinite(c.x)) continue;
    lo = std::min(lo, c.x);
    hi = std::max(hi, c.x);
  }
  if (!(lo <= hi)) return {p};
  const double kmin = std::floor((lo + 180.0) / 360.0);
  const double kmax = std::ceil((hi - 180.0) / 360.0);
  if (!(kmax - kmin <= kMaxTurns)) return {p};
  using kxvector::reproject::ClipSide;
  using kxvector::reproject::clip_ring_against_vertical;
  auto clip = [](std::span<const Coord> ring, double k) -> std::optional<Ring> {
    auto left = clip_ring_against_vertical(ring, ClipSide::Left, 180.0 + 360.0 * k);
    if (left.empty()) return std::nullopt;
    auto band = clip_ring_against_vertical(left.front(), ClipSide::Right, -180.0 + 360.0 * k);
    if (band.empty()) return std::nullopt;
    Ring r = std::move(band.front());
    for (Coord& c : r) c.x -= 360.0 * k;
    return r;
  };
  std::vector<kxvector::Polygon> out;
  for (double k = kmin; k <= kmax; k += 1.0) {
    std::optional<Ring> ext = clip(p.exterior, k);
    if (!ext) continue;
    kxvector::Polygon piece{std::move(*ext), {}};
    for (const Ring& hole : p.interiors)
      if (std::optional<Ring> h = clip(hole, k)) piece.interiors.push_back(std::move(*h));
    out.push_back(std::move(piece));
  }
  if (out.empty()) return {p};
  return out;
}

// Whether a geometry reaches beyond -180..180 while staying within one turn
// of it: longitudes further out are no lon/lat drawing (projected
// coordinates of a layer without CRS) and are left as they are.
bool geometry_out_of_range(const Geometry& g) {
  bool out = false;
  bool far = false;
  g.for_each_coord([&](const Coord& c) {
    out = out || out_of_range(c.x);
    far = far || (std::isfinite(c.x) && std::fabs(c.x) > 540.0);
  });
  return out && !far;
}

Geometry cut(const Geometry& g) {
  auto lines_of = [](const std::vector<Coord>& line) { return cut_plane_line(line); };
  auto polygons_of = [](const kxvector::Polygon& p) { return cut_plane_polygon(p); };
  switch (g.type()) {
    case kxvector::GeometryType::Point: {
      Geometry out = g;
      Coord& c = out.as<kxvector::Point>().coord;
      c.x -= 360.0 * turns_of(c.x);
      return out;
    }
    case kxvector::GeometryType::MultiPoint: {
      Geometry out = g;
      for (Coord& c : out.as<kxvector::MultiPoint>().points) c.x -= 360.0 * turns_of(c.x);
      return out;
    }
    case kxvector::GeometryType::LineString: {
      auto parts = lines_of(g.as<kxvector::LineString>().coords);
      if (parts.size() == 1) return Geometry(kxvector::LineString{std::move(parts.front())});
      return Geometry(kxvector::MultiLineString{std::move(parts)});
    }
    case kxvector::GeometryType::MultiLineString: {
      kxvector::MultiLineString out;
      for (const auto& line : g.as<kxvector::MultiLineString>().lines)
        for (auto& part : lines_of(line)) out.lines.push_back(std::move(part));
      return Geometry(std::move(out));
    }
    case kxvector::GeometryType::Polygon: {
      auto pieces = polygons_of(g.as<kxvector::Polygon>());
      if (pieces.size() == 1) return Geometry(std::move(pieces.front()));
      return Geometry(kxvector::MultiPolygon{std::move(pieces)});
    }
    case kxvector::GeometryType::MultiPolygon: {
      kxvector::MultiPolygon out;
      for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) {
        auto pieces = polygons_of(p);
        for (auto& piece : pieces) out.polygons.push_back(std::move(piece));
      }
      return Geometry(std::move(out));
    }
    case kxvector::GeometryType::GeometryCollection: {
      kxvector::GeometryCollection out;
      for (const auto& m : g.as<kxvector::GeometryCollection>().geometries) {
        out.geometries.push_back(cut(m));
      }
      return Geometry(std::move(out));
    }
  }
  return g;
}

}  // namespace

bool cut_at_antimeridian(kxvector::Layer& layer, std::optional<double> central_meridian) {
  bool changed = false;
  for (auto& feature : layer.features) {
    auto& geometry = feature.geometry;
    if (!geometry) continue;
    if (central_meridian) {
      // Back onto the source's plane: within 180 degrees of its centre.
      const double c = *central_meridian;
      geometry->for_each_coord([c](Coord& p) {
        if (std::isfinite(p.x) && std::fabs(p.x - c) > 180.0) p.x = c + kxvector::reproject::wrap_longitude(p.x - c);
      });
    }
    if (!geometry_out_of_range(*geometry)) continue;
    geometry = cut(*geometry);
    changed = true;
  }
  return changed;
}

bool needs_antimeridian_cut(const kxvector::Layer& layer) {
  for (const auto& f : layer.features)
    if (f.geometry && geometry_out_of_range(*f.geometry)) return true;
  return false;
}

}  // namespace gorvex::drivers::geojson

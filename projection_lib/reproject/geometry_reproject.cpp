#include "projection_lib/reproject/geometry_reproject.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "projection_lib/reproject/layer_reproject.h"
#include "vector_lib/antimeridian.h"

namespace kxvector::reproject {

using kxprojection::Crs;

namespace {

GeoError projection_error(std::string text) { return GeoError::projection(std::move(text)); }

// ceil(length / maximum) as an unsigned count, saturating: NaN and negative
// values give 0, values past the type's range its largest value.
uint64_t segment_count(const Coord& a, const Coord& b, double maximum) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double count = std::ceil(std::sqrt(dx * dx + dy * dy) / maximum);
  if (!(count > 0)) return 0;
  if (count >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(count);
}

std::optional<double> interpolate(const std::optional<double>& a, const std::optional<double>& b, double t) {
  if (!a || !b) return std::nullopt;
  return *a + t * (*b - *a);
}

// Appends the count - 1 inner points of segment a-b, refusing to grow the
// list past kMaxDensifiedVertices.
GeoResult<void> append_inner_points(std::vector<Coord>& out, const Coord& a, const Coord& b, double maximum) {
  const uint64_t count = segment_count(a, b, maximum);
  if (count < 2) return {};
  if (count - 1 > kMaxDensifiedVertices - std::min<uint64_t>(out.size(), kMaxDensifiedVertices))
    return kxbase::Err(projection_error("densification would exceed " + std::to_string(kMaxDensifiedVertices) +
                                        " vertices in one line or ring"));
  const double n = static_cast<double>(count);
  for (uint64_t k = 1; k < count; ++k) {
    const double t = static_cast<double>(k) / n;
    out.push_back(Coord{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), interpolate(a.z, b.z, t),
                        interpolate(a.m, b.m, t)});
  }
  return {};
}

bool splitting_applies(uint32_t target_code, const ReprojectOptions& options) {
  return target_code == 4326 && options.antimeridian_policy == AntimeridianPolicy::SplitAtAntimeridian;
}

// The walk's shared state: the CRS pair, the target code and the options.
struct Walk {
  const Crs& source;
  const Crs& target;
  uint32_t target_code;
  const ReprojectOptions& options;

  GeoResult<std::vector<Coord>> transform(std::span<const Coord> coords) const {
    std::vector<Coord> out;
    out.reserve(coords.size());
    for (const Coord& c : coords) {
      KX_ASSIGN_OR_RETURN(Coord moved, reproject_coord(c, source, target, target_code, options));
      out.push_back(moved);
    }
    return out;
  }

  GeoResult<std::vector<Coord>> line(std::span<const Coord> coords) const {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> dense, densify_coords(coords, options.max_segment_length));
    return transform(dense);
  }

  GeoResult<Ring> ring(std::span<const Coord> coords) const {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> dense, densify_ring_coords(coords, options.max_segment_length));
    return transform(dense);
  }

  GeoResult<Polygon> polygon(const Polygon& p) const {
    Polygon out;
    KX_ASSIGN_OR_RETURN(out.exterior, ring(p.exterior));
    out.interiors.reserve(p.interiors.size());
    for (const Ring& r : p.interiors) {
      KX_ASSIGN_OR_RETURN(Ring moved, ring(r));
      out.interiors.push_back(std::move(moved));
    }
    return out;
  }

  GeoResult<Geometry> geometry(const Geometry& g) const {
    const bool split = splitting_applies(target_code, options);
    switch (g.type()) {
      case GeometryType::Point: {
        KX_ASSIGN_OR_RETURN(Coord c, reproject_coord(g.as<Point>().coord, source, target, target_code, options));
        return Geometry(Point{c});
      }
      case GeometryType::LineString: {
        KX_ASSIGN_OR_RETURN(std::vector<Coord> moved, line(g.as<LineString>().coords));
        if (split) {
          std::vector<std::vector<Coord>> parts = split_linestring_at_antimeridian(moved);
          if (parts.size() > 1) return Geometry(MultiLineString{std::move(parts)});
        }
        return Geometry(LineString{std::move(moved)});
      }
      case GeometryType::Polygon: {
        KX_ASSIGN_OR_RETURN(Polygon moved, polygon(g.as<Polygon>()));
        if (split) return split_polygon_if_needed(moved.exterior, moved.interiors);
        return Geometry(std::move(moved));
      }
      case GeometryType::MultiPoint: {
        KX_ASSIGN_OR_RETURN(std::vector<Coord> moved, transform(g.as<MultiPoint>().points));
        return Geometry(MultiPoint{std::move(moved)});
      }
      case GeometryType::MultiLineString: {
        MultiLineString out;
        for (const std::vector<Coord>& l : g.as<MultiLineString>().lines) {
          KX_ASSIGN_OR_RETURN(std::vector<Coord> moved, line(l));
          if (split) {
            for (std::vector<Coord>& part : split_linestring_at_antimeridian(moved)) out.lines.push_back(std::move(part));
          } else {
            out.lines.push_back(std::move(moved));
          }
        }
        return Geometry(std::move(out));
      }
      case GeometryType::MultiPolygon: {
        MultiPolygon out;
        for (const Polygon& p : g.as<MultiPolygon>().polygons) {
          KX_ASSIGN_OR_RETURN(Polygon moved, polygon(p));
          if (!split) {
            out.polygons.push_back(std::move(moved));
            continue;
          }
          KX_ASSIGN_OR_RETURN(Geometry pieces, split_polygon_if_needed(moved.exterior, moved.interiors));
          if (pieces.is<Polygon>()) {
            out.polygons.push_back(std::move(pieces.as<Polygon>()));
          } else {
            for (Polygon& piece : pieces.as<MultiPolygon>().polygons) out.polygons.push_back(std::move(piece));
          }
        }
        return Geometry(std::move(out));
      }
      case GeometryType::GeometryCollection: {
        GeometryCollection out;
        for (const Geometry& member : g.as<GeometryCollection>().geometries) {
          KX_ASSIGN_OR_RETURN(Geometry moved, geometry(member));
          out.geometries.push_back(std::move(moved));
        }
        return Geometry(std::move(out));
      }
    }
    return g;
  }
};

GeoResult<void> enforce_member(Geometry& g, TopologyPolicy policy) {
  switch (g.type()) {
    case GeometryType::Polygon: {
      Polygon& p = g.as<Polygon>();
      return enforce_polygon_topology(p.exterior, p.interiors, policy);
    }
    case GeometryType::MultiPolygon:
      for (Polygon& p : g.as<MultiPolygon>().polygons) KX_RETURN_IF_ERROR(enforce_polygon_topology(p.exterior, p.interiors, policy));
      return {};
    case GeometryType::GeometryCollection:
      for (Geometry& member : g.as<GeometryCollection>().geometries) KX_RETURN_IF_ERROR(enforce_member(member, policy));
      return {};
    default:
      return {};
  }
}

}  // namespace

GeoResult<Geometry> reproject_geometry(const Geometry& geometry, const Crs& source, const Crs& target,
                                       uint32_t target_code, const ReprojectOptions& options) {
  return Walk{source, target, target_code, options}.geometry(geometry);
}

GeoResult<std::vector<Coord>> densify_coords(std::span<const Coord> line, std::optional<double> max_segment_length) {
  if (!max_segment_length || line.size() < 2) return std::vector<Coord>(line.begin(), line.end());
  std::vector<Coord> out;
  out.reserve(line.size());
  out.push_back(line[0]);
  for (size_t i = 1; i < line.size(); ++i) {
    KX_RETURN_IF_ERROR(append_inner_points(out, line[i - 1], line[i], *max_segment_length));
    out.push_back(line[i]);
  }
  return out;
}

GeoResult<std::vector<Coord>> densify_ring_coords(std::span<const Coord> ring,
                                                  std::optional<double> max_segment_length) {
  if (!max_segment_length || ring.size() <= 2) return std::vector<Coord>(ring.begin(), ring.end());
  const size_t n = ring.size();
  std::vector<Coord> out;
  out.reserve(n);
  out.push_back(ring[0]);
  for (size_t i = 0; i < n; ++i) {
    KX_RETURN_IF_ERROR(append_inner_points(out, ring[i], ring[(i + 1) % n], *max_segment_length));
    if (i + 1 < n) out.push_back(ring[i + 1]);
  }
  return out;
}

GeoResult<Geometry> enforce_topology_on_geometry(Geometry geometry, TopologyPolicy policy) {
  if (policy == TopologyPolicy::Off) return geometry;
  KX_RETURN_IF_ERROR(enforce_member(geometry, policy));
  return geometry;
}

GeoResult<void> enforce_polygon_topology(Ring& exterior, std::vector<Ring>& interiors, TopologyPolicy policy) {
  if (policy == TopologyPolicy::Off) return {};
  if (exterior.size() < 3) return kxbase::Err(projection_error("polygon exterior ring has fewer than 3 vertices"));
  for (const Ring& hole : interiors)
    if (hole.size() < 3) return kxbase::Err(projection_error("polygon interior ring has fewer than 3 vertices"));
  if (policy == TopologyPolicy::ValidateAndOrient) {
    if (!(signed_area(exterior, YAxis::Up) > 0)) std::reverse(exterior.begin(), exterior.end());
    for (Ring& hole : interiors)
      if (signed_area(hole, YAxis::Up) > 0) std::reverse(hole.begin(), hole.end());
  }
  for (const Ring& hole : interiors)
    if (!hole_within(hole, exterior))
      return kxbase::Err(projection_error("polygon interior ring lies outside exterior ring"));
  return {};
}

}  // namespace kxvector::reproject

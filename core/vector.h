// Layer utilities shared by the core: coordinate visiting with early stop, the
// extent of a layer, and the rule that names a layer's geometry type (dataset
// summaries, the Python Layer class, GeoPackage layer summaries).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "vector_lib/bbox.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::vector {

namespace detail {

// f returns a Result (any error type); the walk ends at the first failure.
template <class F, class R = std::invoke_result_t<F&, kxvector::Coord&>>
R map_coord_list(std::vector<kxvector::Coord>& coords, F& f) {
  for (auto& c : coords) {
    R r = f(c);
    if (!r.ok()) return r;
  }
  return R{};
}

template <class F, class R = std::invoke_result_t<F&, kxvector::Coord&>>
R map_polygon(kxvector::Polygon& p, F& f) {
  R r = map_coord_list(p.exterior, f);
  if (!r.ok()) return r;
  for (auto& ring : p.interiors) {
    r = map_coord_list(ring, f);
    if (!r.ok()) return r;
  }
  return r;
}

}  // namespace detail

// Calls f(Coord&) on every coordinate in storage order (a polygon's exterior
// ring, then its holes; multi-part geometries and collections part by part)
// and stops at the first failure, which it returns. Coordinates visited before
// the failure stay changed. f returns a Result<void, E>; so does map_coords.
template <class F, class R = std::invoke_result_t<F&, kxvector::Coord&>>
R map_coords(kxvector::Geometry& g, F&& f) {
  using namespace kxvector;
  if (auto* p = std::get_if<Point>(&g)) return f(p->coord);
  if (auto* l = std::get_if<LineString>(&g)) return detail::map_coord_list(l->coords, f);
  if (auto* p = std::get_if<Polygon>(&g)) return detail::map_polygon(*p, f);
  if (auto* m = std::get_if<MultiPoint>(&g)) return detail::map_coord_list(m->points, f);
  if (auto* m = std::get_if<MultiLineString>(&g)) {
    for (auto& line : m->lines) {
      R r = detail::map_coord_list(line, f);
      if (!r.ok()) return r;
    }
    return R{};
  }
  if (auto* m = std::get_if<MultiPolygon>(&g)) {
    for (auto& poly : m->polygons) {
      R r = detail::map_polygon(poly, f);
      if (!r.ok()) return r;
    }
    return R{};
  }
  // Collection nesting is bounded by the readers that build geometries.
  for (auto& member : std::get<GeometryCollection>(g).geometries) {
    R r = map_coords(member, f);
    if (!r.ok()) return r;
  }
  return R{};
}

// Union of the boxes of the features' geometries (NaN values skipped); none
// when no feature has a geometry with a coordinate.
std::optional<kxvector::BBox> layer_extent(const kxvector::Layer& layer);

// Whether the geometry is 3-D, judged by its first coordinate (first part's
// first coordinate for multi-lines and multi-polygons); a collection is 3-D
// when any member is. An empty geometry is 3-D when it states z
// ("LINESTRING Z EMPTY").
bool geometry_has_z(const kxvector::Geometry& g);

// "Point", ..., "GeometryCollection", "Unknown" or "None", with " Z" appended
// when one of the first 100 geometries is 3-D (never after "Unknown" or "None").
// The declared type wins; otherwise the feature types are merged: a single
// type and its multi form give the multi form, other mixes give "Unknown".
std::string geometry_type_name(const kxvector::Layer& layer);

// The same rule over types a reader already holds; entries without geometry
// are none and skipped.
std::string geometry_type_name_of(std::optional<kxvector::GeometryType> declared,
                                  std::span<const std::optional<kxvector::GeometryType>> types, bool has_z);

}  // namespace gorvex::vector

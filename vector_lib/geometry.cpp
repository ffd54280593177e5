#include "vector_lib/geometry.h"

namespace kxvector {
namespace {

constexpr std::string_view kTypeNames[] = {
    "Point", "LineString", "Polygon", "MultiPoint", "MultiLineString", "MultiPolygon",
    "GeometryCollection",
};

}  // namespace

std::string_view geometry_type_name(GeometryType t) {
  return kTypeNames[static_cast<size_t>(t)];
}

std::optional<GeometryType> parse_geometry_type(std::string_view name) {
  for (size_t i = 0; i < std::size(kTypeNames); ++i)
    if (kTypeNames[i] == name) return static_cast<GeometryType>(i);
  return std::nullopt;
}

Geometry Geometry::multi_polygon(
    std::vector<std::pair<std::vector<Coord>, std::vector<std::vector<Coord>>>> members) {
  MultiPolygon mp;
  mp.polygons.reserve(members.size());
  for (auto& [ext, holes] : members) mp.polygons.push_back(Polygon{std::move(ext), std::move(holes)});
  return mp;
}

std::vector<const Coord*> Geometry::all_coords() const {
  std::vector<const Coord*> out;
  out.reserve(coord_count());
  for_each_coord([&](const Coord& c) { out.push_back(&c); });
  return out;
}

size_t Geometry::coord_count() const {
  switch (index()) {
    case 0: return 1;
    case 1: return std::get<LineString>(*this).coords.size();
    case 3: return std::get<MultiPoint>(*this).points.size();
    case 4: {
      size_t n = 0;
      for (const auto& l : std::get<MultiLineString>(*this).lines) n += l.size();
      return n;
    }
    case 2:
    case 5: {
      size_t n = 0;
      auto add = [&](const Polygon& p) {
        n += p.exterior.size();
        for (const auto& r : p.interiors) n += r.size();
      };
      if (index() == 2) add(std::get<Polygon>(*this));
      else for (const auto& p : std::get<MultiPolygon>(*this).polygons) add(p);
      return n;
    }
    default: {
      size_t n = 0;
      for (const auto& m : std::get<GeometryCollection>(*this).geometries) n += m.coord_count();
      return n;
    }
  }
}

namespace {

// Whether a geometry without coordinates, or one of its members, declares
// the dimension.
bool declares(const Geometry& g, bool z) {
  if (z ? g.declared_z() : g.declared_m()) return true;
  if (const auto* gc = std::get_if<GeometryCollection>(&g))
    for (const auto& m : gc->geometries)
      if (declares(m, z)) return true;
  return false;
}

}  // namespace

bool Geometry::has_z() const {
  bool any = false, seen = false;
  for_each_coord([&](const Coord& c) {
    seen = true;
    any = any || c.z.has_value();
  });
  return any || (!seen && declares(*this, true));
}

bool Geometry::has_m() const {
  bool any = false, seen = false;
  for_each_coord([&](const Coord& c) {
    seen = true;
    any = any || c.m.has_value();
  });
  return any || (!seen && declares(*this, false));
}

std::optional<BBox> Geometry::bbox() const {
  BBox b;
  bool any = false;
  for_each_coord([&](const Coord& c) {
    any = true;
    b.expand(c.x, c.y);
  });
  if (!any) return std::nullopt;
  return b;
}

}  // namespace kxvector

#include "core/vector.h"

#include "vector_lib/geometry_type_merge.h"

namespace gorvex::vector {

namespace {

using kxvector::GeometryType;

// How many geometry-bearing features are inspected for z.
constexpr size_t kZSampleFeatures = 100;

const char* type_name(GeometryType t) {
  switch (t) {
    case GeometryType::Point: return "Point";
    case GeometryType::LineString: return "LineString";
    case GeometryType::Polygon: return "Polygon";
    case GeometryType::MultiPoint: return "MultiPoint";
    case GeometryType::MultiLineString: return "MultiLineString";
    case GeometryType::MultiPolygon: return "MultiPolygon";
    case GeometryType::GeometryCollection: return "GeometryCollection";
  }
  return "Unknown";
}

// Step 2 of the naming rule, over any sequence of optional types.
template <class Types>
std::string merged_type_name(std::optional<GeometryType> declared, const Types& types, bool& unknown) {
  unknown = false;
  if (declared) return type_name(*declared);
  std::optional<GeometryType> merged;
  for (const std::optional<GeometryType>& t : types) {
    if (!t) continue;
    if (!merged) {
      merged = *t;
      continue;
    }
    merged = kxvector::merged_geometry_type(*merged, *t);
    if (!merged) {
      unknown = true;
      return "Unknown";
    }
  }
  if (!merged) return "None";
  return type_name(*merged);
}

bool first_has_z(const std::vector<kxvector::Coord>& coords) {
  return !coords.empty() && coords.front().z.has_value();
}

// Feature types of a layer, read lazily so no list is built.
struct LayerTypes {
  const kxvector::Layer& layer;
  struct Iter {
    std::vector<kxvector::Feature>::const_iterator it;
    std::optional<GeometryType> operator*() const {
      return it->geometry ? std::optional<GeometryType>(it->geometry->type()) : std::nullopt;
    }
    Iter& operator++() { ++it; return *this; }
    bool operator!=(const Iter& o) const { return it != o.it; }
  };
  Iter begin() const { return {layer.features.begin()}; }
  Iter end() const { return {layer.features.end()}; }
};

}  // namespace

std::optional<kxvector::BBox> layer_extent(const kxvector::Layer& layer) {
  std::optional<kxvector::BBox> extent;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    const auto box = f.geometry->bbox();
    if (!box) continue;
    // BBox::expand compares, so a NaN bound never replaces a number.
    if (!extent) extent = kxvector::BBox{};
    extent->expand(*box);
  }
  return extent;
}

bool geometry_has_z(const kxvector::Geometry& g) {
  using namespace kxvector;
  // Without a coordinate, the z an empty geometry states.
  if (g.is_empty()) return g.has_z();
  if (const auto* p = std::get_if<Point>(&g)) return p->coord.z.has_value();
  if (const auto* l = std::get_if<LineString>(&g)) return first_has_z(l->coords);
  if (const auto* p = std::get_if<Polygon>(&g)) return first_has_z(p->exterior);
  if (const auto* m = std::get_if<MultiPoint>(&g)) return first_has_z(m->points);
  if (const auto* m = std::get_if<MultiLineString>(&g)) return !m->lines.empty() && first_has_z(m->lines.front());
  if (const auto* m = std::get_if<MultiPolygon>(&g))
    return !m->polygons.empty() && first_has_z(m->polygons.front().exterior);
  for (const auto& member : std::get<GeometryCollection>(g).geometries)
    if (geometry_has_z(member)) return true;
  return false;
}

std::string geometry_type_name(const kxvector::Layer& layer) {
  bool z = false;
  size_t sampled = 0;
  for (const auto& f : layer.features) {
    if (sampled == kZSampleFeatures) break;
    if (!f.geometry) continue;
    ++sampled;
    if (geometry_has_z(*f.geometry)) {
      z = true;
      break;
    }
  }
  bool unknown = false;
  std::string name = merged_type_name(layer.geometry_type, LayerTypes{layer}, unknown);
  if (z && !unknown && name != "None") name += " Z";
  return name;
}

std::string geometry_type_name_of(std::optional<kxvector::GeometryType> declared,
                                  std::span<const std::optional<kxvector::GeometryType>> types, bool has_z) {
  bool unknown = false;
  std::string name = merged_type_name(declared, types, unknown);
  if (has_z && !unknown && name != "None") name += " Z";
  return name;
}

}  // namespace gorvex::vector

#include "vector_lib/geometry_type_merge.h"

namespace kxvector {

namespace {

// The multi form a single type merges into; the type itself when it has none.
GeometryType multi_of(GeometryType t) {
  switch (t) {
    case GeometryType::Point: return GeometryType::MultiPoint;
    case GeometryType::LineString: return GeometryType::MultiLineString;
    case GeometryType::Polygon: return GeometryType::MultiPolygon;
    default: return t;
  }
}

}  // namespace

std::optional<GeometryType> merged_geometry_type(GeometryType a, GeometryType b) {
  if (a == b) return a;
  if (a == GeometryType::GeometryCollection || b == GeometryType::GeometryCollection) return std::nullopt;
  if (multi_of(a) == multi_of(b)) return multi_of(a);
  return std::nullopt;
}

}  // namespace kxvector

// The one geometry type a layer's feature types share, as layers are named
// when they do not declare a type themselves.
#pragma once

#include <optional>

#include "vector_lib/geometry.h"

namespace kxvector {

// The type itself, or the multi form of a single type and its multi form
// (Polygon and MultiPolygon give MultiPolygon); none for other mixes, which
// have no common name.
std::optional<GeometryType> merged_geometry_type(GeometryType a, GeometryType b);

}  // namespace kxvector

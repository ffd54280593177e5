// Geometry conversion (the `nlt` option) and the splitting of multi-part
// geometries into single parts (`explodecollections`, rasterization).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "vector_lib/geometry.h"

namespace gorvex::ops::vector_filter {

// Values 0-6 equal the kind numbers of kxvector::GeometryType.
enum class GeometryConversion : uint8_t {
  Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon, GeometryCollection,
  PromoteToMulti, ConvertToLinear, Geometry,
};

// "POINT", "multipolygon z", "POINTZM", "Point25D", "PROMOTE_TO_MULTI",
// "CONVERT_TO_LINEAR"/"CONVERT_TO_CURVE", "GEOMETRY"; anything else is
// InvalidArgument "unknown geometry type '{}'" with the text as given.
Result<GeometryConversion> parse_geometry_conversion(std::string_view text);

// Converts where a rule exists; every other geometry passes unchanged.
kxvector::Geometry convert_geometry(kxvector::Geometry g, GeometryConversion to);

// Single parts (Point, LineString, Polygon) in order; collections flattened.
std::vector<kxvector::Geometry> explode(const kxvector::Geometry& g);

// Lines joined end to start (exact x/y match at every joint); none when a
// joint does not match or a later line is empty.
std::optional<std::vector<kxvector::Coord>> join_lines(const std::vector<std::vector<kxvector::Coord>>& lines);

// The ring with its first point repeated at the end unless it already ends
// there (x and y compared; NaN never matches).
std::vector<kxvector::Coord> closed(std::vector<kxvector::Coord> ring);

}  // namespace gorvex::ops::vector_filter

#include "vector_lib/iso_kind_name.h"

#include <iterator>

namespace kxvector::geometry {

std::string iso_kind_name(uint32_t code) {
  static constexpr const char* kNames[] = {
      "Unknown",      "Point",          "LineString",    "Polygon",      "MultiPoint", "MultiLineString",
      "MultiPolygon", "GeometryCollection", "CircularString", "CompoundCurve", "CurvePolygon", "MultiCurve",
      "MultiSurface", "Curve",          "Surface",       "PolyhedralSurface", "TIN",  "Triangle"};
  return code < std::size(kNames) ? kNames[code] : "code " + std::to_string(code);
}

}  // namespace kxvector::geometry

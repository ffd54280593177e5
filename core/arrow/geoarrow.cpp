#include "core/arrow/geoarrow.h"

#include "base/text.h"

namespace gorvex::arrow {

Result<GeometryEncoding> parse_geometry_encoding(std::string_view text) {
  const std::string t = ascii_lower(text);
  if (t == "wkb") return GeometryEncoding::Wkb;
  if (t == "geoarrow" || t == "native") return GeometryEncoding::GeoArrow;
  return kxbase::Err(Error::invalid_argument("unknown geometry encoding '" + t + "' (wkb, geoarrow)"));
}

Result<CoordinateLayout> parse_coordinate_layout(std::string_view text) {
  const std::string t = ascii_lower(text);
  if (t == "separated" || t == "struct") return CoordinateLayout::Separated;
  if (t == "interleaved") return CoordinateLayout::Interleaved;
  return kxbase::Err(Error::invalid_argument("unknown coordinate layout '" + t + "' (separated, interleaved)"));
}

namespace {
constexpr std::string_view kNames[] = {"point", "linestring", "polygon", "multipoint", "multilinestring",
                                       "multipolygon"};
}  // namespace

std::string_view native_name(Native n) { return kNames[static_cast<size_t>(n)]; }

std::optional<Native> native_from_name(std::string_view name) {
  for (size_t i = 0; i < 6; ++i) {
    if (kxbase::ascii_iequals(name, kNames[i])) return static_cast<Native>(i);
  }
  return std::nullopt;
}

int list_levels(Native n) {
  switch (n) {
    case Native::Point: return 0;
    case Native::LineString: case Native::MultiPoint: return 1;
    case Native::Polygon: case Native::MultiLineString: return 2;
    case Native::MultiPolygon: return 3;
  }
  return 0;
}

}  // namespace gorvex::arrow

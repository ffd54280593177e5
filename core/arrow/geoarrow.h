// The GeoArrow vocabulary of the Arrow exchange: write options, the two
// option words callers give as text, the native geometry types, and the
// metadata keys and extension names that geometry columns carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "core/error.h"

namespace gorvex::arrow {

inline constexpr std::string_view kExtensionName = "ARROW:extension:name";
inline constexpr std::string_view kExtensionMetadata = "ARROW:extension:metadata";
inline constexpr std::string_view kJsonExtension = "arrow.json";

// How geometries are stored: ISO WKB in one Binary column ("geoarrow.wkb"),
// or the native GeoArrow encodings (one geometry type per layer).
enum class GeometryEncoding : uint8_t { Wkb, GeoArrow };
// How native coordinates are laid out: a struct of one Float64 array per
// dimension, or a fixed-size list of Float64 per coordinate.
enum class CoordinateLayout : uint8_t { Separated, Interleaved };

// "wkb", "geoarrow" or "native" in any ASCII case; InvalidArgument "unknown
// geometry encoding '{}' (wkb, geoarrow)" otherwise.
Result<GeometryEncoding> parse_geometry_encoding(std::string_view text);
// "separated", "struct" or "interleaved" in any ASCII case; InvalidArgument
// "unknown coordinate layout '{}' (separated, interleaved)" otherwise.
Result<CoordinateLayout> parse_coordinate_layout(std::string_view text);

struct ArrowWriteOptions {
  std::string geometry_column = "geometry";  // always the last column
  std::optional<std::string> fid_column;     // a first Int64 column of feature ids when set
  size_t batch_size = 65536;                 // features per record batch; 0 is taken as 1
  GeometryEncoding geometry_encoding = GeometryEncoding::Wkb;
  CoordinateLayout coordinates = CoordinateLayout::Separated;
  // Date-times without a zone are UTC instants (as a GeoPackage defines
  // its DATETIME values): every date-time column is a UTC timestamp.
  bool plain_date_times_utc = false;

  static ArrowWriteOptions defaults() { return {}; }
};

// The six native GeoArrow geometry types, numbered as kxvector::GeometryType.
enum class Native : uint8_t { Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon };

// "point", "linestring", ... "multipolygon".
std::string_view native_name(Native n);
// The type of one of the six names in any ASCII case; none otherwise.
std::optional<Native> native_from_name(std::string_view name);
// List levels above the coordinates: 0 for points ... 3 for multipolygons.
int list_levels(Native n);

using kxbase::ascii_lower;

}  // namespace gorvex::arrow

// The pieces of the classic-format writer: attribute values, the CF grid
// mapping of a CRS and the GeoTransform text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::netcdf {

// A value already in the file's byte order, with its type code and count.
struct TypedAttr {
  int type = 0;
  uint64_t count = 0;
  std::string bytes;
};
// NC_CHAR text, NC_DOUBLE list, NC_SHORT list, or a typed value.
using Attr = std::variant<std::string, std::vector<double>, std::vector<int16_t>, TypedAttr>;
using AttrList = std::vector<std::pair<std::string, Attr>>;

struct GridMapping {
  std::string name = "crs";
  AttrList attrs;
};

// The grid-mapping variable of a CRS: CF parameters for the projection kinds
// CF names, the ellipsoid, the prime meridian and the WKT text.
GridMapping grid_mapping(const crs::SpatialRef& ref);

// "x_min cell_w 0 y_max 0 -cell_h " with the shortest round-trip numbers.
std::string geotransform_text(const kxraster::Raster& raster);

// The degrees east of Greenwich of the CRS's prime meridian, read from its
// WKT; 0 when there is none or it cannot be read.
double prime_meridian(const crs::SpatialRef& ref);

// The CF units text of a projected CRS's x and y: "m" for metres (also when
// the WKT names no unit or cannot be read), "US_survey_foot" for US survey
// feet, none for any other unit (no units attribute, rather than a wrong one).
std::optional<std::string> projected_units(const crs::SpatialRef& ref);

// A rotated pole grid (+proj=ob_tran +o_proj=longlat) in CF's terms: the
// grid's north pole (latitude, longitude) and the grid longitude of the
// geographic north pole, in degrees; none for any other CRS.
struct RotatedPole {
  double pole_lat, pole_lon, grid_lon;
};
std::optional<RotatedPole> rotated_pole(const crs::SpatialRef& ref);

}  // namespace gorvex::drivers::netcdf

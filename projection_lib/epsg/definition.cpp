#include "projection_lib/epsg/definition.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace kxprojection::epsg {

std::string with_epsg_suffix(std::string_view name, uint32_t code) {
  std::string out(name);
  out += " (EPSG:";
  out += std::to_string(code);
  out += ')';
  return out;
}

std::string degrees_text(double degrees) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", degrees);
  return buf;
}

double wrap_longitude(double lon) {
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  return lon;
}

int32_t round_to_i32(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

ProjResult<Crs> assemble_crs(std::string name, const Datum& crs_datum, const Ellipsoid& ellipsoid,
                             const DefinitionValues& values,
                             const std::optional<Datum>& projection_datum) {
  ProjectionParams params{
      .datum = projection_datum ? *projection_datum : catalog::custom_datum(ellipsoid),
      .kind = values.kind,
      .ellipsoid = ellipsoid,
      .lon0 = values.lon0,
      .lat0 = values.lat0,
      .false_easting = values.false_easting,
      .false_northing = values.false_northing,
      .scale = values.scale,
  };
  return Crs::create(name, crs_datum, std::move(params));
}

}  // namespace kxprojection::epsg

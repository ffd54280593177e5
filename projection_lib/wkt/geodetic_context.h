// The geodetic part of a WKT CRS: datum, ellipsoid, prime meridian and
// angular unit, with the datum catalogue that gives WKT datums their shift
// to WGS 84.
#pragma once

#include <vector>

#include "projection_lib/datum.h"
#include "projection_lib/ellipsoid.h"
#include "projection_lib/wkt/wkt_parser.h"

namespace kxprojection {

struct GeodeticContext {
  Datum datum;             // catalogue datum, or "Custom"
  Ellipsoid ellipsoid;     // the ellipsoid the text describes
  double angular_unit;     // radians per angular unit of the CRS
  double prime_meridian;   // degrees east of Greenwich
};

namespace wkt {

// Reads the values of a geographic (or geocentric) node. Fails only for a
// missing DATUM, a datum without ellipsoid or an ellipsoid without its
// semi-major axis.
ProjResult<GeodeticContext> parse_geodetic_context(const std::vector<WktValue>& values);

// The catalogue datum of a datum name as WKT writes it (OGC, ESRI "D_..."
// or WKT2 ensemble names), or nothing.
std::optional<Datum> catalogue_datum(std::string_view datum_name);

}  // namespace wkt

}  // namespace kxprojection

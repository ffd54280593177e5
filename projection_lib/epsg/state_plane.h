// US State Plane style builders and the code families built on them (the
// State Plane series, the FIPS-named and county systems, the NAD83 block
// 3580-3751), and the single definitions of codes 2000-8999.
//
// A foot builder works in its foot only through the projection ellipsoid:
// the datum's ellipsoid is rescaled to that foot (named "GRS80 (ft)" or
// "GRS80 (ftUS)" whatever its shape), so the false origin it is given and
// the coordinates the Crs produces are in that foot. The Crs datum keeps its
// metre ellipsoid for datum shifts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "projection_lib/crs.h"

namespace kxprojection::epsg {

inline constexpr double kUsSurveyFoot = 0.3048006096012192;  // nearest double to 1200/3937
inline constexpr double kInternationalFoot = 0.3048;

// The datum's ellipsoid with its axes in a foot of `foot` metres, named
// `name` (static storage): a' = a/L, f' = 1/(1/f), b' = (1 - f')a',
// e2' = 2f' - f'², e' = √e2', ep2' = e2'/(1 - e2'). The stored b, e2, e and
// ep2 of `metres` are not read.
Ellipsoid foot_ellipsoid(const Ellipsoid& metres, double foot, std::string_view name);

// Transverse Mercator zones: lon0, lat0, scale, false easting, false northing.
ProjResult<Crs> us_state_plane_tm(uint32_t code, std::string_view name, const Datum& datum,
                                  double lon0, double lat0, double scale, double fe, double fn);
ProjResult<Crs> us_state_plane_tm_ft(uint32_t code, std::string_view name, const Datum& datum,
                                     double lon0, double lat0, double scale, double fe, double fn);
ProjResult<Crs> us_state_plane_tm_ftus(uint32_t code, std::string_view name, const Datum& datum,
                                       double lon0, double lat0, double scale, double fe,
                                       double fn);

// Lambert conformal conic zones with two standard parallels (lat2 always
// present, scale 1): lon0, lat1, lat2, lat0, false easting, false northing.
ProjResult<Crs> us_state_plane_lcc(uint32_t code, std::string_view name, const Datum& datum,
                                   double lon0, double lat1, double lat2, double lat0, double fe,
                                   double fn);
ProjResult<Crs> us_state_plane_lcc_ft(uint32_t code, std::string_view name, const Datum& datum,
                                      double lon0, double lat1, double lat2, double lat0,
                                      double fe, double fn);
ProjResult<Crs> us_state_plane_lcc_ftus(uint32_t code, std::string_view name, const Datum& datum,
                                        double lon0, double lat1, double lat2, double lat0,
                                        double fe, double fn);

// Hotine oblique Mercator zone with its false origin at the projection
// centre (rectified grid angle absent, so equal to the azimuth): lon0 and
// lat0 of the centre, azimuth, scale, false easting, false northing.
ProjResult<Crs> us_state_plane_omerc(uint32_t code, std::string_view name, const Datum& datum,
                                     double lon0, double lat0, double azimuth, double scale,
                                     double fe, double fn);

// The false origin at the projection centre that puts a Hotine oblique
// Mercator grid defined with its false origin at the natural origin (EPSG
// "variant A", rectified grid angle equal to the azimuth) on the same
// coordinates.
struct FalseOrigin {
  double easting, northing;
};
FalseOrigin hotine_centre_false_origin(const Ellipsoid& ellipsoid, double lat_c, double lon_c,
                                       double azimuth, double scale, double fe, double fn);

// The State Plane series, the FIPS-named codes 2204-2289 and 3338, and the
// county and local systems; nothing for other codes.
std::optional<ProjResult<Crs>> state_plane_crs(uint32_t code);

// Every code of 3580-3751; other codes give UnsupportedProjection
// "EPSG:{} is not supported in 3580-3751 family helper".
ProjResult<Crs> build_epsg_3580_3751(uint32_t code);

// The single definitions and short runs of codes 2000-8999; nothing for
// other codes.
std::optional<ProjResult<Crs>> definition_2000_8999_crs(uint32_t code);

}  // namespace kxprojection::epsg

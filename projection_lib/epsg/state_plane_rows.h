// One row per code of the State Plane style tables, read by one routine.
#pragma once

#include <cstdint>

#include "projection_lib/crs.h"

namespace kxprojection::epsg::state_plane {

// The construction of a row, and the order of its values:
// - Tm*: lon0, lat0, scale, false easting, false northing;
// - Lcc*, Albers: lon0, lat1, lat2, lat0, false easting, false northing;
// - Lcc1Sp*: lon0, lat0 (the one standard parallel), scale, false easting,
//   false northing;
// - Omerc*: lon0 and lat0 of the centre, azimuth, scale, false easting,
//   false northing; OmercNaturalOrigin gives the false origin at the
//   natural origin (as EPSG defines the Alaska zone 1 and Michigan grids).
// Ft and FtUs work in the international and US survey foot.
enum class Method : uint8_t {
  Tm, TmFt, TmFtUs, Lcc, LccFt, LccFtUs, Lcc1Sp, Lcc1SpFtUs, Omerc, OmercNaturalOrigin, Albers,
};

enum class DatumKey : uint8_t { Nad83, Nad27, Nsrs2007, Harn, Csrs, Reunion1947 };

struct Row {
  uint32_t code;
  const char* name;  // before the registry suffix
  Method method;
  DatumKey datum;
  double v[6];
};

// Builds the row's Crs.
ProjResult<Crs> build_row(const Row& row);

}  // namespace kxprojection::epsg::state_plane

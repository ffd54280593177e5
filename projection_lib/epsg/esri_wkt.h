// WKT1 export of any Crs in the ESRI flavour: "GCS_" geographic names,
// "Degree" and "Meter", ESRI method names ("Lambert_Conformal_Conic",
// "Albers", "Mercator_Auxiliary_Sphere", "Plate_Carree").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "projection_lib/projection_params.h"

namespace kxprojection {

class Crs;

namespace epsg {

// The ESRI WKT1 text of `crs`; every Crs gives one. The form follows the
// kind: GEOGCS, GEOCCS, VERT_CS (always "Meter" and the axis "Height" UP) or
// PROJCS with the ESRI method, whose unit is the one the CRS works in
// ("Meter", or "Foot_US" and the like for a CRS whose false origin and
// outputs are in feet).
// The datum's shift to WGS 84 as the seven TOWGS84 figures (position vector
// convention, arc-seconds, ppm); none for datums without a Helmert,
// translation or Molodensky shift.
std::optional<std::array<double, 7>> towgs84_of(const Datum& datum);

// `hotine_natural_origin`: see wkt_method.
std::string crs_to_wkt(const Crs& crs, bool hotine_natural_origin = false);

// The factor to metres of the linear unit crs_to_wkt names for a projected
// CRS.
double esri_linear_unit_to_metre(const Crs& crs);

// The ESRI method name and parameters of a projection, in output order.
std::pair<std::string_view, std::vector<std::pair<std::string_view, double>>>
esri_projection_params(const ProjectionParams& params);

}  // namespace epsg

}  // namespace kxprojection

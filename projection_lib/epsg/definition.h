// The common steps of a registry definition in code: name with the registry
// suffix, ProjectionParams on the default "Custom" datum, Projection::create,
// assembly of the Crs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/catalog.h"

namespace kxprojection::epsg {

// `name` + " (EPSG:" + code + ")".
std::string with_epsg_suffix(std::string_view name, uint32_t code);

// A whole-degree value with no fractional digits ("21", "-177").
std::string degrees_text(double degrees);

// Brought into (-180, 180] by whole turns; 180 stays 180.
double wrap_longitude(double lon);

// round(x) half away from zero as a saturating 32-bit integer (NaN gives 0).
int32_t round_to_i32(double x);

struct DefinitionValues {
  ProjectionKind kind;
  double lon0 = 0;
  double lat0 = 0;
  double false_easting = 0;
  double false_northing = 0;
  double scale = 1;
};

// Builds the Crs named `name` (already suffixed) with `crs_datum` and a
// projection on `ellipsoid`. The projection datum is "Custom" on that
// ellipsoid unless `projection_datum` is given. The construction error of
// the projection is returned unchanged.
ProjResult<Crs> assemble_crs(std::string name, const Datum& crs_datum, const Ellipsoid& ellipsoid,
                             const DefinitionValues& values,
                             const std::optional<Datum>& projection_datum = std::nullopt);

// Each family answers nothing for a code that is not its own, else the
// outcome of building it.
std::optional<ProjResult<Crs>> utm_zone_crs(uint32_t code);
std::optional<ProjResult<Crs>> gauss_kruger_crs(uint32_t code);
// The national grids, the geographic CRSs and Web Mercator.
std::optional<ProjResult<Crs>> national_grid_crs(uint32_t code);
// The WGS 84, NAD83, NAD27, ETRS89, ED50 and GDA94 zone ranges and the
// single definitions from 9000 up (ESRI world projections included).
std::optional<ProjResult<Crs>> definition_9000_crs(uint32_t code);

}  // namespace kxprojection::epsg

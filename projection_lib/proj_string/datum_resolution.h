// Ellipsoid, datum and linear unit of a PROJ definition, from its key map.
//
// An unrecognised ellipsoid or datum name is refused rather than taken for
// WGS 84: a CRS on another figure would then be identified as a WGS 84 code.
// So is an unknown linear unit, which would scale every coordinate.
#pragma once

#include <optional>

#include "projection_lib/datum.h"
#include "projection_lib/ellipsoid.h"
#include "projection_lib/proj_string/tokenizer.h"
#include "projection_lib/projection_error.h"

namespace kxprojection::proj_string {

// One ellipsoid of PROJ's +ellps list: its key as PROJ spells it, its EPSG
// name, a, and v (the inverse flattening, 0 for a sphere; when negative,
// minus the semi-minor axis).
struct ProjEllipsoid {
  std::string_view key;
  std::string_view name;
  double a;
  double v;
};

// The row of an exact +ellps key of PROJ's list, or nothing.
const ProjEllipsoid* proj_ellipsoid(std::string_view key);

// PROJ's own name for the ellipsoid of its +ellps list with this figure (the
// row our name agrees with first; a sphere only by its name), as PROJ-based
// readers write it; nothing for a figure off the list.
std::optional<std::string_view> proj_ellipsoid_name(const Ellipsoid& e);

// The ellipsoid of an "+ellps=" name (ASCII case ignored), or nothing.
std::optional<Ellipsoid> ellipsoid_from_key(std::string_view name);

// The ellipsoid of the projection record: +ellps, +R, the ellipsoid of a
// known +datum, then +a with +b, +rf, +f, +es or +e, else WGS 84. An +ellps
// or +datum name that is not known fails (unless +a or +R gives the figure).
ProjResult<Ellipsoid> resolve_ellipsoid(const KeyMap& keys);

// The CRS datum: a known +datum with its own ellipsoid and shift; else a
// "Custom" datum on `ellipsoid` shifted by +towgs84 (3, or 7 and more
// numbers, position-vector rotations); else "Custom" without shift. An
// unknown +datum name fails.
ProjResult<Datum> resolve_datum(const KeyMap& keys, const Ellipsoid& ellipsoid);

// Does PROJ's reader here know the +datum name (ASCII case ignored)?
bool datum_name_known(std::string_view name);

// Metres per unit of a "+units=" name (exact spelling), or nothing.
std::optional<double> unit_metres(std::string_view name);

// Metres per unit of +units, else +to_meter, else 1. An unknown unit name
// or a to_meter that is not a positive finite number fails.
ProjResult<double> resolve_linear_unit(const KeyMap& keys);

// Longitude in degrees of a named prime meridian ("paris", "Ferro"; ASCII
// case ignored), or nothing.
std::optional<double> named_meridian(std::string_view name);

// Longitude of +pm in degrees east of Greenwich (a meridian name or an
// angle), 0 when absent; an unknown name fails.
ProjResult<double> resolve_prime_meridian(const KeyMap& keys);

}  // namespace kxprojection::proj_string

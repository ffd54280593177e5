// The registry's datums and ellipsoids: every definition in code names its
// datum and ellipsoid by key and copies the whole value from here.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "projection_lib/datum.h"
#include "projection_lib/ellipsoid.h"

namespace kxprojection::epsg::catalog {

// The ellipsoid stored under `key`. Keys are the stored names, except the
// foot-axis "War Office", whose key is "War Office (ft)" (its name stays
// "War Office"). An unknown key is a programming error: it aborts.
Ellipsoid ellipsoid(std::string_view key);

// The datum stored under `key`, transform included. Datums with a shift to
// WGS 84 and the shared datums come from datum::known_datum (whose Helmert
// sets carry their EPSG rotation conventions); the rest take the shift of
// shifted_datums() where they have one, else no transform.
// Keys are the stored names, except "Xian 1980 (projected)" (the datum of
// that name on the derived "Xian 1980" ellipsoid). A datum's ellipsoid is in
// metres even where its grids are in feet: the feet live in the projection.
// An unknown key aborts.
Datum datum(std::string_view key);

// The registry datums that carry a shift to WGS 84 taken from the EPSG
// table (see tools/gen_registry_datum_shifts.py): key and the EPSG code of
// the datum's geographic CRS.
std::vector<std::pair<std::string_view, uint32_t>> shifted_datums();

// A datum made for one definition: `name`, no transform, `ellipsoid`.
// `name` must have static storage duration.
Datum plain_datum(std::string_view name, const Ellipsoid& ellipsoid);

// The default datum of ProjectionParams: "Custom" on `ellipsoid`, no transform.
Datum custom_datum(const Ellipsoid& ellipsoid);

}  // namespace kxprojection::epsg::catalog

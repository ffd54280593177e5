// Helpers shared by the PROJ and WKT readers to finish a projection record.
#pragma once

#include "projection_lib/projection_params.h"

namespace kxprojection::proj_string {

// The record rewritten so that its projected coordinates come out in a unit
// of `metres_per_unit` metres instead of metres.
//
// Every projection formula is linear in the ellipsoid's size: scaling the
// semi-axes, the false origin and the satellite height by 1/u scales every
// projected coordinate by 1/u and leaves the angles alone. The datum keeps
// its own ellipsoid in metres, so datum shifts are unaffected. Web Mercator
// ignores the ellipsoid, so it becomes the Mercator of the 6378137 m sphere
// expressed in the unit. Kinds without projected coordinates are returned
// unchanged.
ProjectionParams in_linear_unit(ProjectionParams params, double metres_per_unit);

// Scale factor on the equator of a Mercator whose true-scale parallel is
// `lat_ts` degrees: cos φ / √(1 − e² sin² φ).
double mercator_scale_at_parallel(const Ellipsoid& ellipsoid, double lat_ts);

// The record of a kind that has spherical formulas only and whose method is
// defined on the authalic sphere (Miller cylindrical, Van der Grinten I):
// on an ellipsoid, the projection runs on the sphere of the same area
// (radius by the series a (1 − e²/6 − 17e⁴/360 − 67e⁶/3024)); the datum
// keeps the ellipsoid. Other records are returned unchanged.
ProjectionParams on_authalic_sphere_if_spherical_only(ProjectionParams params);

}  // namespace kxprojection::proj_string

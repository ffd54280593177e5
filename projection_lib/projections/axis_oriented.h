// AxisOrientedProj: reflects another projection's axes about its false
// origin (the south-orientated kinds) and, for the grids EPSG defines with
// turned axes, swaps them.
#pragma once

#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

// Wraps `inner`: forward reflects the inner result, inverse reflects the
// input before calling the inner inverse; errors pass through unchanged.
ImplPtr make_axis_oriented(ImplPtr inner, double false_easting, double false_northing,
                           bool reflect_x, bool reflect_y);

// Wraps `inner` so that its output follows `axes` (GridAxes in
// projection_kind.h); EastNorth returns `inner` itself.
ImplPtr make_grid_axes(ImplPtr inner, double false_easting, double false_northing, GridAxes axes);

}  // namespace kxprojection::projections

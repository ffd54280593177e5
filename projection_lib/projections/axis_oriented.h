// AxisOrientedProj: reflects another projection's axes about its false
// origin (the south-orientated kinds).
#pragma once

#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

// Wraps `inner`: forward reflects the inner result, inverse reflects the
// input before calling the inner inverse; errors pass through unchanged.
ImplPtr make_axis_oriented(ImplPtr inner, double false_easting, double false_northing,
                           bool reflect_x, bool reflect_y);

}  // namespace kxprojection::projections

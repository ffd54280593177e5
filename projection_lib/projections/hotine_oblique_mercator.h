// The Hotine oblique Mercator kind places its false origin at the projection
// centre (EPSG method 9815, "variant B"). A definition by EPSG method 9812
// ("variant A"), whose false easting and northing belong to the natural
// origin on the aposphere's equator, is the same projection with the false
// origin moved along the central line.
#pragma once

#include "projection_lib/projection_params.h"
#include "projection_lib/xy.h"

namespace kxprojection::projections {

// The (east, north) offset to add to a variant-A false easting and northing
// so that the HotineObliqueMercator kind built from `params` (whose other
// fields are the variant-A definition's) reproduces variant A:
// uc·(sin γc, cos γc), with uc the centre's distance from the natural origin
// along the central line. Call with the variant-A record; it is not checked.
XY hotine_variant_a_offset(const ProjectionParams& params);

}  // namespace kxprojection::projections

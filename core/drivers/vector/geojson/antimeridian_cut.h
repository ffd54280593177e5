// Geometries of an RFC 7946 document cut at the antimeridian (see the .cpp).
#pragma once

#include <optional>

#include "vector_lib/layer.h"

namespace gorvex::drivers::geojson {

// Whether a geometry of the layer is to be cut (see below).
bool needs_antimeridian_cut(const kxvector::Layer& layer);

// Cuts the layer's geometries in place: geometries reaching beyond
// -180..180 (but not beyond -540..540, which is no lon/lat drawing) are cut
// on the plane at the meridians 180 + 360 k and moved into range. With a
// central meridian (positions reprojected from a projection centred there)
// every longitude is first put within 180 degrees of it.
// Tells whether anything was cut.
bool cut_at_antimeridian(kxvector::Layer& layer, std::optional<double> central_meridian);

}  // namespace gorvex::drivers::geojson

// Layer reprojection: a copy of a vector layer in the CRS of an EPSG code,
// computed on the projection engine's Crs directly.
//
// Every error is GeoError::Projection with a fixed message. Features are
// reprojected on the worker pool in chunks; the result keeps input order and,
// under FeatureFailurePolicy::Fail, the failure of the lowest feature index
// decides, exactly as a sequential walk would.
#pragma once

#include <cstdint>

#include "projection_lib/crs.h"
#include "projection_lib/reproject/reproject_options.h"
#include "vector_lib/coord.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::reproject {

// The entry point: source CRS from the layer's record, target from the
// registry, then layer_with_crs_options_internal.
GeoResult<Layer> layer_to_epsg_with_options(const Layer& layer, uint32_t target_code,
                                            const ReprojectOptions& options);

// The layer's EPSG code through the registry (final, the WKT is then not
// tried), else its non-blank WKT through the WKT builder.
GeoResult<kxprojection::Crs> source_crs_from_layer(const Layer& layer);

// Option checks, the optional area-of-use warning, then every feature.
GeoResult<Layer> layer_with_crs_options_internal(const Layer& layer, const kxprojection::Crs& source,
                                                 const kxprojection::Crs& target, uint32_t target_code,
                                                 const ReprojectOptions& options);

// One vertex: route choice (operation, static, preferred, epoch), optional
// static fallback, non-finite checks, longitude wrap for target 4326. z and
// m are kept as they are.
GeoResult<Coord> reproject_coord(const Coord& coord, const kxprojection::Crs& source,
                                 const kxprojection::Crs& target, uint32_t target_code,
                                 const ReprojectOptions& options);

// The warning line for the sampled extent, or none when nothing is to be
// said (exposed for tests; layer_with_crs_options_internal prints it).
std::optional<std::string> area_of_use_warning_line(const Layer& layer, const kxprojection::Crs& source,
                                                    const kxprojection::Crs& target);

}  // namespace kxvector::reproject

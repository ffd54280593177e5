// Layer reprojection: the parallel loop every vector reprojection uses.
//
// Features are cut into chunks (about four per pool thread, never fewer than
// 16 features) transformed on the worker pool; a chunk stops at its first
// failing feature, and the failure of the lowest feature index is reported,
// whatever the thread timing.
#pragma once

#include <functional>
#include <utility>

#include "base/thread_pool.h"
#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "vector_lib/layer.h"

namespace gorvex::vector {

// One point from the source to the target CRS.
using PointTransform = std::function<Result<std::pair<double, double>>(double x, double y)>;

// Replaces x and y of every coordinate by f (z and m kept). On failure: Crs
// "failed to reproject feature {i} of layer '{name}': {error text}" and the
// layer is dropped. On success the extent is cleared and the CRS record set
// to the target's code and WKT.
Result<kxvector::Layer> transform_layer_owned(kxbase::ThreadPool& pool, kxvector::Layer layer,
                                              const PointTransform& f, const crs::SpatialRef& target);
// As above, with the transform of each feature chosen by its index in the
// layer (the index the failure names).
using FeatureTransforms = std::function<const PointTransform&(size_t feature)>;
Result<kxvector::Layer> transform_layer_owned(kxbase::ThreadPool& pool, kxvector::Layer layer,
                                              const FeatureTransforms& per_feature, const crs::SpatialRef& target);

// The layer in the target CRS, transformed on the worker pool. The source is
// the layer's own CRS record; a layer without one fails with Crs "layer
// '{name}' has no CRS to reproject from", and a target that is the same CRS
// (SpatialRef::same_as) returns the layer unchanged. A vertex with a
// non-finite coordinate is kept as it is.
//
// A finite vertex that has no place in the target (beyond an orthographic
// horizon, a latitude over 90) fails the whole layer with Crs "failed to
// reproject feature {i} of layer '{name}': point ({x}, {y}) has no finite
// position in the target CRS", the lowest such feature named: a writer never
// stores infinite coordinates. With NonFinite::Keep (for callers that only
// burn or measure the result, never store it) such a vertex becomes
// (inf, inf) and the rest of the layer is transformed all the same.
enum class NonFinite { Fail, Keep };
Result<kxvector::Layer> reproject_layer_owned(kxvector::Layer layer, const crs::SpatialRef& target,
                                              NonFinite non_finite = NonFinite::Fail);
Result<kxvector::Layer> reproject_layer(const kxvector::Layer& layer, const crs::SpatialRef& target,
                                        NonFinite non_finite = NonFinite::Fail);

}  // namespace gorvex::vector

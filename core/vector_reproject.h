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
#include "core/error.h"
#include "raster_lib/crs_info.h"
#include "vector_lib/layer.h"

namespace gorvex::vector {

// One point from the source to the target CRS.
using PointTransform = std::function<Result<std::pair<double, double>>(double x, double y)>;

// Replaces x and y of every coordinate by f (z and m kept). On failure: Crs
// "failed to reproject feature {i} of layer '{name}': {error text}" and the
// layer is dropped. On success the extent is cleared and the CRS record set
// to the target's code and WKT.
Result<kxvector::Layer> transform_layer_owned(kxbase::ThreadPool& pool, kxvector::Layer layer,
                                              const PointTransform& f, const kxraster::CrsInfo& target);

// The layer in the target CRS. A layer without CRS fails with Crs "layer
// '{name}' has no CRS to reproject from"; a target that is the layer's own
// CRS (equal EPSG codes, else byte-equal WKT) returns the layer unchanged.
// Interim: other targets need the coordinate transformation module, which is
// not part of the build yet, and give Unsupported.
Result<kxvector::Layer> reproject_layer_owned(kxvector::Layer layer, const kxraster::CrsInfo& target);
Result<kxvector::Layer> reproject_layer(const kxvector::Layer& layer, const kxraster::CrsInfo& target);

}  // namespace gorvex::vector

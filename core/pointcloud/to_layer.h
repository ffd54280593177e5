// Points as a vector layer: one point feature per point, chosen dimensions as
// attribute fields, the cloud's CRS as the layer's CRS record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/point_cloud.h"
#include "vector_lib/layer.h"

namespace gorvex::pointcloud {

struct ToLayerOptions {
  // The dimensions copied as fields, in field order; empty: every dimension
  // except x and y. A name listed twice gives one field.
  std::vector<std::string> dimensions;
  std::optional<std::string> name;  // unset: "points"
  bool force_2d = false;
};

// InvalidArgument "the points have no x" / "... no y" unless the first x and
// y dimensions hold 64-bit floats; "no dimension '{}' (dimensions: {})" for a
// listed name the cloud lacks.
Result<kxvector::Layer> to_layer(const PointCloud& cloud, const ToLayerOptions& options);

}  // namespace gorvex::pointcloud

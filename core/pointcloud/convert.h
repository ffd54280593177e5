// One-call conversion between files: read a point-cloud file (path or URL),
// assign or change its CRS, and write LAS, LAZ or COPC, or a vector dataset of
// point features.
#pragma once

#include <optional>
#include <string_view>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "core/pointcloud/source.h"
#include "core/pointcloud/to_layer.h"
#include "core/pointcloud/writer.h"

namespace gorvex::pointcloud {

struct ConvertOptions {
  PointReadOptions read;
  std::optional<crs::SpatialRef> a_srs;
  std::optional<crs::SpatialRef> t_srs;
  PointWriteOptions write;
  ToLayerOptions layer;
};

// The source is read completely before the destination's format is looked
// at: InvalidArgument "cannot tell the output format of '{}': use .las, .laz,
// .copc.laz or a vector format" comes after reading. Nothing is written when
// reading or reprojection fails.
Result<void> convert(std::string_view source, std::string_view destination, const ConvertOptions& options);

}  // namespace gorvex::pointcloud

// Tracing the connected regions of equal value of a raster band into
// polygons whose vertices are pixel corners.
#pragma once

#include <optional>
#include <string>

#include "core/dataset.h"
#include "core/error.h"
#include "vector_lib/layer.h"

namespace gorvex::ops::polygonize {

struct PolygonizeOptions {
  std::optional<RasterDataset> mask;  // pixels whose first mask band is 0 are left out
  std::string field = "DN";
  std::string layer_name = "polygonized";
  size_t band = 0;  // from 0
  bool eight_connected = false;
  bool nomask = false;  // the declared nodata value does not exclude pixels
};

// One Polygon feature per region, in the raster order of each region's
// first pixel, fid = region number; exteriors counter-clockwise, holes
// clockwise (north up).
Result<kxvector::Layer> polygonize(const RasterDataset& source, const PolygonizeOptions& options);

}  // namespace gorvex::ops::polygonize

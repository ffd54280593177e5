// The dataset values the drivers produce and the Python classes hold.
//
// RasterDataset: a kxraster Raster, whether its nodata value was really
// declared by the source (the raster library always carries some value), and
// the driver that read it. VectorDataset: the layers of one source and the
// driver that read them. Both are plain values passed by value.
#pragma once

#include <utility>
#include <vector>

#include "core/formats.h"
#include "raster_lib/raster.h"
#include "vector_lib/layer.h"

namespace gorvex {

struct RasterDataset {
  kxraster::Raster raster;
  bool nodata_set = false;
  formats::RasterDriver driver = formats::RasterDriver::GTiff;
};

struct VectorDataset {
  std::vector<kxvector::Layer> layers;
  formats::VectorDriver driver = formats::VectorDriver::GeoJSON;
};

}  // namespace gorvex

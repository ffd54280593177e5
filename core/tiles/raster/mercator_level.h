// The highest level of a raster tile pyramid: the colour bands and an alpha
// mask of a Byte raster reprojected onto the EPSG:3857 pixel grid of one
// zoom.
#pragma once

#include <cstdint>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/toolkit.h"
#include "core/tiles/image_codecs.h"

namespace gorvex::tiles::raster {

// The level's grid in EPSG:3857: north-west corner, square pixel size.
struct LevelGrid {
  double west = 0;
  double north = 0;
  double pixel = 0;
  uint64_t width = 0;
  uint64_t height = 0;
};

struct LevelOptions {
  ops::Resampling resampling = ops::Resampling::Bilinear;
  // A source already on the level's grid (EPSG:3857, the level's pixel size,
  // whole-pixel offset) is copied instead of warped; the bytes are the same
  // either way. Off only to compare the two paths.
  bool direct_copy = true;
  kxbase::ThreadPool* pool = nullptr;  // the copies; none: the process-wide pool
};

// The colour planes and the alpha plane of a 1 to 4 band Byte raster (the
// last band of 2 and 4 is alpha) on the grid. Transparent source pixels
// never colour their neighbours: they reach the colour warp as NaN, its
// source nodata, and every colour byte under alpha 0 is 0.
Result<Pixels> warp_level(const RasterDataset& source, const crs::SpatialRef& target, const LevelGrid& grid,
                          const LevelOptions& options);

}  // namespace gorvex::tiles::raster

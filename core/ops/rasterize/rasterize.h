// Burning the geometries of vector layers into a new raster.
//
// The grid comes from `like`, or from te/tr/ts/tap and the layers' extent;
// the features are prepared into pixel-coordinate shapes once, then drawn
// into horizontal row bands of the output in parallel. The result never
// depends on the number of threads: every pixel belongs to one row band and
// each band draws the shapes in list order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster.h"
#include "vector_lib/layer.h"

namespace gorvex::ops::rasterize {

// The output grid: origin at the north-west corner, pixel height negative
// for a north-up grid.
struct Grid {
  crs::SpatialRef srs;
  std::array<double, 6> geotransform{};
  uint64_t width = 0;
  uint64_t height = 0;

  // The grid of an existing raster.
  static Grid like(const kxraster::Raster& raster);
};

struct RasterizeOptions {
  std::vector<double> burn;  // one value per output band
  std::optional<std::string> attribute;
  std::optional<std::string> where;
  std::optional<std::array<double, 2>> tr;
  std::optional<std::array<uint64_t, 2>> ts;  // one may be 0: from the aspect ratio
  std::optional<std::array<double, 4>> te;
  bool tap = false;
  std::optional<Grid> like;
  std::optional<kxraster::DataType> ot;  // none: F64
  std::vector<double> init;              // band b takes entry b, or the last one
  std::optional<double> nodata;
  bool all_touched = false;
  bool add = false;
  std::optional<crs::SpatialRef> a_srs;
};

// The grid from the options and the layers' extent (`like` absent).
Result<Grid> compute_grid(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& options);

Result<RasterDataset> rasterize(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& options);

}  // namespace gorvex::ops::rasterize

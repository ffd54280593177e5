// warp: reprojects, resamples, crops or mosaics in-memory rasters onto one
// output grid in a target CRS.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/nodata.h"
#include "core/ops/toolkit.h"
#include "core/ops/warp/cutline.h"
#include "raster_lib/data_type.h"

namespace gorvex::ops::warp {

struct WarpOptions {
  std::optional<std::array<double, 2>> tr;       // pixel size; a zero component: not given
  std::optional<std::array<double, 4>> te;       // min x, min y, max x, max y
  std::optional<std::array<uint64_t, 2>> ts;     // width, height; 0: derived from the other
  std::optional<Cutline> cutline;
  std::optional<crs::SpatialRef> te_srs;
  std::optional<crs::SpatialRef> t_srs;          // none: the first source's CRS
  std::optional<crs::SpatialRef> s_srs;          // replaces every source's CRS
  Nodata srcnodata;
  Nodata dstnodata;
  double et = 0.125;                             // approximation error in source pixels; 0: exact
  double memory_limit = 67108864;                // per-chunk working memory in bytes
  bool tap = false;
  bool crop_to_cutline = false;
  std::optional<kxraster::DataType> ot;
  Resampling resampling = Resampling::Nearest;
};

// The output grid and CRS warp chooses, without warping (for callers and
// tests that need the grid alone).
struct WarpPlan {
  Grid grid;
  crs::SpatialRef target;
};
Result<WarpPlan> plan_output(const std::vector<const RasterDataset*>& sources, const WarpOptions& options);

Result<RasterDataset> warp(const std::vector<const RasterDataset*>& sources, const WarpOptions& options);

}  // namespace gorvex::ops::warp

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
#include "raster_lib/raster_data.h"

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

// Reads windows of a source's samples on demand (a TIFF read in place), so
// that a warp decodes only the windows its chunks need. Called from one
// thread at a time.
class WindowReader {
 public:
  virtual ~WindowReader() = default;
  // Every band of the window, band after band, each row-major, in the
  // source's sample type.
  virtual Result<kxraster::RasterData> read(uint64_t col, uint64_t row, uint64_t cols, uint64_t rows) = 0;
};

// One input of warp: a dataset holding its samples, or, with a reader, a
// dataset holding only the header (size, bands, type, georeferencing,
// nodata) whose samples the reader supplies.
struct WarpSource {
  const RasterDataset* dataset = nullptr;
  WindowReader* reader = nullptr;
};

// The output grid and CRS warp chooses, without warping (for callers and
// tests that need the grid alone).
struct WarpPlan {
  Grid grid;
  crs::SpatialRef target;
};
Result<WarpPlan> plan_output(const std::vector<const RasterDataset*>& sources, const WarpOptions& options);

Result<RasterDataset> warp(const std::vector<const RasterDataset*>& sources, const WarpOptions& options);
// warp over sources of which some may be read window by window.
Result<RasterDataset> warp_sources(const std::vector<WarpSource>& sources, const WarpOptions& options);

}  // namespace gorvex::ops::warp

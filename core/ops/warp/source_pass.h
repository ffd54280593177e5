// One source's pass of a warp run: transformer, band values, nodata and
// cutline masks, chunk plan, and the chunk runs with the rows of each chunk
// in parallel.
#pragma once

#include <optional>
#include <span>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/ops/toolkit.h"
#include "core/ops/warp/transformer.h"
#include "core/ops/warp/warp.h"
#include "raster_lib/raster_data.h"

namespace gorvex::ops::warp {

// One input of a warp run, borrowed for the whole call.
struct Source {
  crs::SpatialRef crs;  // s_srs when given, else the dataset's
  const RasterDataset* dataset = nullptr;  // only the header when `reader` is set
  WindowReader* reader = nullptr;
  Geotransform geotransform{};
  uint64_t width = 0, height = 0;
};

// Warps the source into the output samples (of the output type, band
// after band, grid.width × grid.height each): pixels it yields a value for
// are overwritten, the others kept. `nodata` holds each output band's.
Result<void> source_pass(const Source& source, const Grid& grid, const crs::SpatialRef& target,
                         kxraster::DataType type, const std::vector<std::optional<double>>& nodata,
                         const WarpOptions& options, kxraster::RasterData& output);

// Whether the source and output grids coincide up to a whole-pixel shift.
bool grids_aligned(const GenImgProj& gen, const Geotransform& src, const Geotransform& out);

}  // namespace gorvex::ops::warp

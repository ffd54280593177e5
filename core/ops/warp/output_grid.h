// The grid warp proposes when no output grid is given: a north-up grid in
// the destination CRS covering the transformed source with about as many
// pixels along its diagonal; and the resolution estimate for a fixed target
// extent.
#pragma once

#include <array>
#include <cstdint>

#include "core/crs/spatial_ref.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/warp/transformer.h"

namespace gorvex::ops::warp {

struct SuggestedGrid {
  Geotransform geotransform{};
  uint64_t width = 0;
  uint64_t height = 0;
  std::array<double, 4> extent{};  // min x, min y, max x, max y
  // The transformed source's own extent, before the grid rounds it to whole
  // pixels (the grid may end up to half a pixel short of it).
  std::array<double, 4> bounds{};
};

// The source geotransform of a raster of the model (north-up).
Geotransform raster_geotransform(const kxraster::Raster& r);

// The suggested grid of a whole raster in the destination CRS.
Result<SuggestedGrid> suggested_output(const kxraster::Raster& raster, const crs::SpatialRef& dst_srs);

// The suggested grid from a transformer whose destination grid is still the
// identity. Crs "too many points ({} out of {}) failed to transform",
// InvalidData "the computed output size is empty".
Result<SuggestedGrid> suggested_warp_output(const GenImgProj& gen, uint64_t width, uint64_t height,
                                            const crs::SpatialRef& src_srs, const crs::SpatialRef& dst_srs);

// The finest source resolution over the target extent in destination units
// per source pixel; +inf when no estimate can be made.
double resolution_from_target_extent(const std::array<double, 4>& te, const GenImgProj& gen,
                                     const Geotransform& src_gt);

// A float converted to a size: negative and NaN give 0, too large saturates.
uint64_t to_size(double v);

}  // namespace gorvex::ops::warp

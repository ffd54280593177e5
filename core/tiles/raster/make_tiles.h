// The raster tile pyramid: a Byte raster of 1 to 4 bands reprojected to the
// EPSG:3857 pixel grid of the zoom that matches its resolution, each lower
// zoom reduced from the one above, every level cut into 256 x 256 image
// tiles.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/thread_pool.h"
#include "core/dataset.h"
#include "core/error.h"
#include "core/tiles/archive.h"
#include "core/tiles/image_codecs.h"
#include "core/tiles/write_options.h"

namespace gorvex::tiles::raster {

struct RasterTiles {
  // Highest zoom first; within a zoom rows from the north, then columns from
  // the west; fully transparent tiles are absent.
  std::vector<CutTile> tiles;
  std::array<double, 4> bounds{};  // west, south, east, north in degrees
  TileFormat format = TileFormat::Png;
  uint8_t minzoom = 0;
  uint8_t maxzoom = 0;
};

// For tests: the level warp's direct copy of sources already on the grid
// can be switched off to compare it with the warps.
// Its pool runs the level copies and reductions (the warps and the tile
// encoding use the process-wide pool).
struct MakeTilesTuning {
  bool direct_copy = true;
  kxbase::ThreadPool* pool = nullptr;  // none: the process-wide pool
};

// Errors, all reported before any reprojection: Unsupported for a data type
// other than Byte or a band count outside 1..4; InvalidArgument for the tile
// format, a raster without CRS, the resampling name, a zoom that fits no
// level, an empty level; Unsupported for a level above 2^31 pixels.
Result<RasterTiles> make_tiles(const RasterDataset& dataset, const TileWriteOptions& options,
                               const MakeTilesTuning& tuning = {});

// "PNG"/"PNG8", "JPEG"/"JPG", "WEBP" (ASCII case ignored; absent is PNG).
Result<TileFormat> parse_tile_format(const std::optional<std::string>& text);

// "nearest", "average", "cubic" or "bilinear": the reduction that goes with
// a warp resampling name.
std::string_view overview_method(const std::optional<std::string>& resampling);

}  // namespace gorvex::tiles::raster

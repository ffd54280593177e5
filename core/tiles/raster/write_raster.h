// A raster written as an MBTiles or PMTiles archive of image tiles, with the
// eight metadata rows of a raster tile set.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/tiles/archive.h"
#include "core/tiles/raster/make_tiles.h"

namespace gorvex::tiles {

// The creation options and `compress` (which picks the tile format unless a
// TILE_FORMAT option does) applied to the defaults; the first bad value or
// unknown key is the error.
Result<TileWriteOptions> raster_tile_options(const RasterWriteOptions& options);

// name, type, description, version, format, bounds, minzoom, maxzoom.
std::vector<std::pair<std::string, std::string>> raster_metadata(const raster::RasterTiles& tiles,
                                                                 const TileWriteOptions& options,
                                                                 std::string_view default_name);

// The output file's stem, or "tiles" when it has none or it is not UTF-8.
std::string default_tileset_name(std::string_view path);

// The archive bytes are built whole and written to a temporary sibling that
// is renamed over the path: a failure at any step leaves the path as it was.
Result<void> write_raster(const RasterDataset& dataset, std::string_view path, ArchiveKind kind,
                          const RasterWriteOptions& options);

}  // namespace gorvex::tiles

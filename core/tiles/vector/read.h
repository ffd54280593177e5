// Reading vector tiles back as layers: one zoom level of an archive, a
// z/x/y directory tree (or one of its zoom directories), or a single tile
// file placed by the z/x/y numbers of its path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/tiles/archive.h"
#include "vector_lib/layer.h"

namespace gorvex::tiles::vector {

// The layers of one zoom level (the maximum when `zoom` is unset); `bbox`
// of the options (EPSG:3857) selects tiles, `names` the layers.
Result<std::vector<kxvector::Layer>> read_layers(TileArchive& archive, std::optional<uint32_t> zoom,
                                                 std::optional<bool> clip, std::span<const std::string> names,
                                                 const VectorOpenOptions& options);
// One tile file's bytes (plain or gzip) read as layers.
Result<std::vector<kxvector::Layer>> read_tile_file(std::span<const uint8_t> bytes, const std::string& path,
                                                    std::optional<uint32_t> zoom, std::optional<bool> clip);

// A local path that is a tile tree, a zoom directory of one, or a file
// named and shaped like a tile: its layers or an error; none when the path
// is none of these (other readers may take it).
std::optional<Result<std::vector<kxvector::Layer>>> open_mvt_local(const std::string& path,
                                                                   const VectorOpenOptions& options);
Result<std::vector<kxvector::Layer>> read_mvt_dir(const std::string& root, const VectorOpenOptions& options);

}  // namespace gorvex::tiles::vector

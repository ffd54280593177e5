// Tile archives as datasets: image tiles become a raster read whole at one
// zoom level, vector tiles a vector dataset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/tiles/archive.h"

namespace gorvex::tiles {

Result<Dataset> archive_dataset(TileArchive archive, std::string_view name, const VectorOpenOptions& options);
Result<Dataset> open_dataset(std::string_view path, const VectorOpenOptions& options);
// The layer ids of the archive's metadata; without any, the layers it opens
// to (none for image tiles).
Result<std::vector<std::string>> layer_names(std::string_view path);

}  // namespace gorvex::tiles

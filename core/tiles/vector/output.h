// Vector tile pyramids written as MBTiles, PMTiles or a z/x/y directory of
// gzip tiles with a metadata.json beside them.
#pragma once

#include <span>
#include <string>

#include "core/error.h"
#include "core/formats.h"
#include "core/tiles/write_options.h"
#include "vector_lib/layer.h"

namespace gorvex::tiles::vector {

// MBTiles and PMTiles give those archives; any other driver the directory.
Result<void> write_vector(std::span<const kxvector::Layer> layers, const std::string& path,
                          formats::VectorDriver driver, const TileWriteOptions& options);

// The tileset's name when NAME is not set: the file stem for archives, the
// file name for a directory, "tiles" when there is none or it is not UTF-8.
std::string default_tileset_name(const std::string& path, bool archive);

}  // namespace gorvex::tiles::vector

// World files: six numbers beside an image (cell width A, rotations D and B,
// cell height E, and the centre C, F of the upper-left cell), shared by the
// PNG and JPEG writers and the PNG reader. The numbers and their parsing are
// kxraster's (raster_lib/formats/common/world_file); this side writes the
// shortest number form to a .wld file, reads numbers separated by any white
// space, and keeps its own candidate order and rotation support.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/drivers/common/side_files.h"
#include "core/error.h"
#include "raster_lib/raster.h"

namespace gorvex::drivers::common {

// The six lines of a raster's world file, each ended by a line feed.
std::string world_file_text(const kxraster::Raster& raster);

// Writes the world file of an image path (extension replaced by "wld").
Result<void> write_world_file(const kxraster::Raster& raster, const std::string& path);

// The geotransform of the first readable world file beside `path`, tried in
// the order wld, <first and last letter of the extension>w, <extension>w
// (each in lower case, else upper case); none when no candidate is readable
// or the first readable one holds fewer than six numbers.
std::optional<GeoTransform> read_world_file(const std::string& path);

// The geotransform of a world file's text; none for fewer than six numbers.
std::optional<GeoTransform> parse_world_file(std::string_view text);

}  // namespace gorvex::drivers::common

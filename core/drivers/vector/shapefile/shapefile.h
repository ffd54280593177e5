// ESRI Shapefile sets: the main file (.shp) with its index (.shx), attribute
// table (.dbf), code page (.cpg) and projection (.prj) side files.
//
// Layout after "ESRI Shapefile Technical Description", ESRI, July 1998.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "vector_lib/coord.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::shapefile {

// Reads a shapefile set into one layer named after the main file. Damaged or
// unusual shape records become features without geometry; records the table
// marks deleted are left out together with their shapes (fids keep the record
// positions). The CRS comes from the .prj, text decoding from the .cpg.
Result<kxvector::Layer> read(const std::string& path);

// Writes the layer as a shapefile set beside `path` (its last extension
// replaced by shp, shx, dbf, cpg, prj). Everything is built in memory first and
// written to temporary siblings that are renamed into place only when all of
// them are complete, so a refused or failed write leaves the old files as they
// were. A layer without CRS removes a stale .prj.
Result<void> write(const kxvector::Layer& layer, const std::string& path);

// The side file beside `base` (a main file path without its extension) for a
// three-letter extension: lower case when that file exists, else upper case
// when that exists, else none.
std::optional<std::string> sidecar(const std::string& base, std::string_view ext);

// One record's content decoded; none for null, multipatch, unknown or damaged
// records.
std::optional<kxvector::Geometry> parse_shape(std::span<const uint8_t> content);

// Polygon rings by the shapefile convention (outer rings clockwise, holes
// counter-clockwise); a hole inside no outer ring becomes an outer ring of its
// own, reversed. A Polygon for one outer ring, a MultiPolygon otherwise.
kxvector::Geometry organize_rings(std::vector<std::vector<kxvector::Coord>> parts);

// The ring closed and turned to the wanted orientation.
std::vector<kxvector::Coord> oriented(std::span<const kxvector::Coord> ring, bool clockwise);

// The parts one feature is written as (rings closed and oriented); empty parts
// are removed, so an empty result is a null shape.
std::vector<std::vector<kxvector::Coord>> encode_shape(const kxvector::Geometry& g);

// The measure written for a coordinate without one: every value below -1e38
// means "no data" to shapefile readers.
inline constexpr double kNoMeasure = -1e39;

}  // namespace gorvex::drivers::shapefile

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
#include "vector_lib/shapefile/records.h"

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

// One record's content decoded; none for null records and records too
// damaged to give any geometry (a damaged record keeps its sound parts).
// Unknown shape types are UnsupportedShapeType errors; a MultiPatch reads as
// the multi-polygon of its faces.
Result<std::optional<kxvector::Geometry>> parse_shape(std::span<const uint8_t> content);

// Record decoding, ring rules and ring orientation are the vector library's.
using kxvector::shapefile::kNoMeasure;
using kxvector::shapefile::organize_rings;
using kxvector::shapefile::oriented;

// The parts one feature is written as (rings closed and oriented); empty parts
// are removed, so an empty result is a null shape.
std::vector<std::vector<kxvector::Coord>> encode_shape(const kxvector::Geometry& g);

}  // namespace gorvex::drivers::shapefile

// Whole files read into memory, for the readers that parse a file in one
// buffer (Shapefile parts, GeoParquet, OSM PBF, GeoPackage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vector_lib/geo_error.h"

namespace kxvector {

// Every byte of the file; an Io error with the system's reason otherwise
// (a directory gives EISDIR).
GeoResult<std::vector<uint8_t>> read_file_bytes(const std::string& path);

}  // namespace kxvector

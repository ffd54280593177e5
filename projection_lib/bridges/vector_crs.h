// The vector library's CRS helpers: fill a layer's CRS record from a code,
// name a CRS, recover a code from a WKT text. They live with the projection
// engine because they need it; the vector model itself stays free of it.
// None of them fails: the engine's errors are dropped and the answer is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vector_lib/crs_catalogue.h"

namespace kxvector::crs {

// The catalogue's OGC WKT for the code; none when the catalogue fails.
std::optional<std::string> ogc_wkt_from_epsg(uint32_t code);

// The name of the registry's CRS for the code, as "ED50 (EPSG:4230)"; none
// when the code cannot be built.
std::optional<std::string> crs_name_from_epsg(uint32_t code);

// The code the lenient identification finds for the text; none otherwise.
std::optional<uint32_t> epsg_from_wkt_lenient(std::string_view wkt);

// The three helpers above and the EPSG reference parser, as the catalogue
// the vector library's format readers and writers take.
CrsCatalogue catalogue();

}  // namespace kxvector::crs

// The vector library's CRS helpers: fill a layer's CRS record from a code,
// name a CRS, recover a code from a WKT text. They live with the projection
// engine because they need it; the vector model itself stays free of it.
// None of them fails: the engine's errors are dropped and the answer is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxvector::crs {

// The catalogue's OGC WKT for the code; none when the catalogue fails.
std::optional<std::string> ogc_wkt_from_epsg(uint32_t code);

// The name of the registry's CRS for the code, as "ED50 (EPSG:4230)"; none
// when the code cannot be built.
std::optional<std::string> crs_name_from_epsg(uint32_t code);

// The code the lenient identification finds for the text; none otherwise.
std::optional<uint32_t> epsg_from_wkt_lenient(std::string_view wkt);

// Gives the vector library's formats (srsName codes, WKT lookups, output in
// longitude/latitude) this engine; callers of those formats run it once
// before their first read or write. Idempotent.
void install_projection_services();

}  // namespace kxvector::crs

// KMZ: a ZIP archive holding KML documents, read from and written to memory.
//
// layers_from_bytes reads the layers of the archive's doc.kml (any letter
// case, top level), else of its first entry ending in .kml, then those of
// every KML entry of the same archive that document links (as multi-layer
// writers make them, one entry per layer), each named by its link.
// from_bytes gives one of them, as kml::parse_str does. to_bytes stores the
// KML of a layer (reprojected to EPSG:4326 first) as the single deflated
// entry "doc.kml" dated 1980-01-01 00:00:00. Every archive failure is
// GeoError::Kmz.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::kmz {

// Largest KML entry inflated: a small archive must not expand into all memory.
inline constexpr uint64_t kMaxEntryBytes = uint64_t{1} << 30;

GeoResult<std::vector<Layer>> layers_from_bytes(std::span<const uint8_t> bytes, std::string_view default_name,
                                                uint64_t max_entry_bytes = kMaxEntryBytes);
GeoResult<Layer> from_bytes(std::span<const uint8_t> bytes, uint64_t max_entry_bytes = kMaxEntryBytes);
GeoResult<std::vector<uint8_t>> to_bytes(const Layer& layer);

}  // namespace kxvector::kmz

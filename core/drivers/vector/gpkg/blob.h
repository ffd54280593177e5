// GeoPackage binary geometry: "GP", version, flags, srs id, an optional
// envelope, then ISO WKB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vector_lib/geometry.h"

namespace gorvex::drivers::gpkg {

// The blob of a geometry: flags 0x11 (empty) when it has no coordinate, 0x01
// for a point (never an envelope), 0x03 with the x/y envelope otherwise.
std::vector<uint8_t> encode_geometry(const kxvector::Geometry& geometry, int32_t srs_id);

// The geometry of a blob; none for an empty geometry and anything that does
// not decode (callers treat that as a feature without geometry). Blobs
// without the "GP" magic are read as plain WKB. A GeoPackage point whose x
// and y are both NaN is the empty point.
std::optional<kxvector::Geometry> decode_geometry(std::span<const uint8_t> blob);

}  // namespace gorvex::drivers::gpkg

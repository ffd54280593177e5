// GeoPackage binary geometry: the "GP" header (version, flags, srs id,
// optional envelope) followed by WKB.
//
// The entry points are Geometry::to_gpkg_wkb and Geometry::from_gpkg_wkb
// (declared with Geometry); this header adds the header-only helpers that
// GeoPackage readers use without decoding the geometry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vector_lib/geo_error.h"

namespace kxvector::geometry {

struct GpkgHeader {
  int32_t srs_id = 0;
  uint8_t flags = 0;
  size_t header_len = 8;  // where the WKB starts
};

// Header length announced by an envelope code (flags bits 1 to 3): 8 for no
// envelope, 40 for x/y, 56 for x/y/z or x/y/m, 72 for x/y/z/m and the codes
// 5 to 7.
size_t gpkg_header_len(uint8_t envelope_code);

// Parses the header of a blob. Fewer than 8 bytes or no "GP" magic:
// "Invalid WKB at offset 0: missing GP magic"; a header longer than the blob:
// the end-of-data error. The srs id follows the header's byte-order bit.
GeoResult<GpkgHeader> read_gpkg_header(std::span<const uint8_t> data);

}  // namespace kxvector::geometry

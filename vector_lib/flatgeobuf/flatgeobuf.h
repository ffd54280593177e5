// The kxvector FlatGeobuf module: one layer per file.
//
// Reading works on the whole file in memory. Besides the published layout
// the readers recover files whose records are not where the header says or
// are wrapped differently, and read the library's own older legacy layout.
// The format registry chooses among the readers with the probes of probes.h
// and the decision of read_decision.h. The writer returns the bytes of a
// file with a packed Hilbert R-tree whenever every feature has coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/layer.h"

namespace kxvector::flatgeobuf {

// from_bytes_with_expected_count without an expected count.
GeoResult<Layer> from_bytes(std::span<const uint8_t> bytes);
// The standard reader (header root at either position, then the record
// strategies), falling back to the legacy layout. An expected count other
// than 0 must be met exactly by what the strategies accept.
GeoResult<Layer> from_bytes_with_expected_count(std::span<const uint8_t> bytes, std::optional<uint64_t> expected);
// The records right after the packed index (or, failing that, at 4-byte
// steps from the header's end), exactly `expected` of them.
GeoResult<Layer> from_bytes_indexed_exact(std::span<const uint8_t> bytes, uint64_t expected);

// CRS records are completed, and written, through the installed EPSG services
// (crs_services.h).

// The bytes of a FlatGeobuf file holding the layer. Never fails.
std::vector<uint8_t> to_bytes(const Layer& layer);

}  // namespace kxvector::flatgeobuf

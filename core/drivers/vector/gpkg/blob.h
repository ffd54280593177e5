// GeoPackage binary geometry: "GP", version, flags, srs id, an optional
// envelope, then ISO WKB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "vector_lib/bbox.h"
#include "vector_lib/geometry.h"

namespace gorvex::drivers::gpkg {

// The blob of a geometry: flags 0x11 (empty) when it has no coordinate, 0x01
// for a point (never an envelope), 0x03 with the x/y envelope otherwise.
std::vector<uint8_t> encode_geometry(const kxvector::Geometry& geometry, int32_t srs_id);
// The same with the geometry's bbox() already in hand.
std::vector<uint8_t> encode_geometry(const kxvector::Geometry& geometry, int32_t srs_id,
                                     const std::optional<kxvector::BBox>& box);

// What the feature-table writer learns from a geometry besides its bytes:
// its kind and its box (Geometry::bbox). Such a geometry is 2-D, without m.
struct BlobFacts {
  kxvector::GeometryType type = kxvector::GeometryType::Point;
  std::optional<kxvector::BBox> box;
};

// The facts of a blob that encode_geometry, given decode_geometry's geometry
// of it and `srs_id`, would write back byte for byte: version 0, little-
// endian header flags 0x01 for a point and 0x03 with its exact envelope
// otherwise, that SRS id, then WKB that wkb_rewrite keeps as it is (2-D, at
// least one coordinate). None for any other blob, which a writer must
// decode and encode. Copying such blobs saves the decode and the encode.
std::optional<BlobFacts> written_unchanged(std::span<const uint8_t> blob, int32_t srs_id);

// The geometry of a blob. An empty geometry (the empty flag) is read from
// its WKB as an empty geometry of its kind, the empty point as a point of
// NaN x and y; none only when nothing readable follows such a header. Blobs
// without the "GP" magic are read as plain WKB. A blob that does not decode is an error: InvalidData for a
// broken blob, UnsupportedWkbType (naming the code) for a geometry kind the
// model cannot hold; curves are linearised.
Result<std::optional<kxvector::Geometry>> decode_geometry(std::span<const uint8_t> blob);

// A blob's decode error said of its feature: "layer '{layer}', feature
// {fid}: " before its text, its Python class kept.
Error blob_error(std::string_view layer, int64_t fid, const Error& e);

// The geometry of a blob appended to `out` as the WKB that wkb_write gives
// for decode_geometry's result, copied without decoding where it can; false,
// with nothing appended, where decode_geometry gives none. `exact` is cleared
// when the geometry does not survive WKB (measures, mixed z). Errors are
// decode_geometry's.
Result<bool> append_wkb(std::span<const uint8_t> blob, std::vector<uint8_t>& out, bool& exact);
// append_wkb's common case alone, which cannot fail: WKB that goes over as
// it stands (after one look at its structure). None, with nothing appended, for any other blob.
std::optional<bool> append_kept_wkb(std::span<const uint8_t> blob, std::vector<uint8_t>& out);

}  // namespace gorvex::drivers::gpkg

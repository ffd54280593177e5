// The bytes of a FlatGeobuf file as this library reads and writes them: the
// magic and header region, the header's columns and CRS, the geometry and
// property encodings, and the library's own older (legacy) record layout.
// Everything here works on bytes already in memory and checks every size
// against the bytes it has before using it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vector_lib/flatgeobuf/flatgeobuf_generated.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace kxvector::flatgeobuf {

// A header column as the readers keep it for property decoding.
struct FgbColumn {
  std::string name;
  int32_t width = -1;
  bool nullable = true;
  uint8_t column_type = 0;
};

// The header of the legacy layout.
struct FgbHeader {
  std::string name;
  std::vector<FgbColumn> columns;
  std::optional<uint32_t> epsg;
  bool has_z = false;
  uint8_t geometry_type = 0;
};

// "fgb", 3, "fgb" and a patch byte of 0 or 1 in the first 8 bytes.
bool magic_ok(std::span<const uint8_t> bytes);
// The unsigned 32-bit little-endian value at `at` (the caller checks bounds).
uint32_t read_u32(const uint8_t* at);

// The header region: H from offset 8 when the file is at least 12 bytes long
// and 12 + H fits in it.
std::optional<uint64_t> header_length(std::span<const uint8_t> bytes);

// The Header root of the region [12, 12 + H), verified with the default
// verifier limits: variant 0 at the region's start, variant 1 after a 4-byte
// size prefix inside the region. Null when it does not verify.
const fb::Header* header_root(std::span<const uint8_t> bytes, uint64_t header_len, int variant);
// The first variant that verifies, or null.
const fb::Header* find_header_root(std::span<const uint8_t> bytes, uint64_t header_len);

// A verified Feature root in `buf` at position 0 (variant 0) or after a 4-byte
// size prefix (variant 1); null when it does not verify. `buf` lies inside a
// whole file in memory, after its magic.
const fb::Feature* feature_root(std::span<const uint8_t> buf, int variant);

// ColumnType code to field type (codes above 14 read as Text) and back.
FieldType field_type_of(uint8_t column_type);
uint8_t column_type_of(FieldType type);

// Name, declared type, CRS (completed through the installed EPSG services)
// and schema of a layer from a standard header; the
// columns in header order (a repeated name keeps its column here, the
// schema ignores it).
std::vector<FgbColumn> layer_from_header(const fb::Header& header, Layer& layer);

// One value per column from a feature's property bytes. Decoding stops,
// keeping what it has, at a column position out of range, an unknown column
// type or a value that does not fit.
std::vector<FieldValue> decode_props(std::span<const uint8_t> bytes, const std::vector<FgbColumn>& columns);

// The coordinates cut at the end values: each end clamped to the count, a
// part running from the previous end to this one, empty parts skipped; no
// ends means one part.
std::vector<std::vector<Coord>> ends_to_parts(std::span<const Coord> coords, std::span<const uint32_t> ends);
// Rings cut from the coordinates at the end values (clamped; empty parts
// skipped), each held open: a closing coordinate equal in x and y to the
// first is dropped.
std::vector<Ring> ends_to_rings(std::span<const Coord> coords, std::span<const uint32_t> ends);

// A geometry of GeometryType code `type` from coordinates and ends. None for
// a point without coordinates; a CircularString (8) is linearised
// (vector_lib/curve.h); NotImplemented naming the type for code 0 and codes
// above 8 (the curve kinds held in parts are read by decode_geom_standard).
GeoResult<std::optional<Geometry>> build_geometry(uint8_t type, std::vector<Coord> coords,
                                                  std::span<const uint32_t> ends);

// A verified Geometry table. A table whose type is 0 (left to the header by
// most writers) takes `header_type`; a polygon member of a multipolygon
// whose type is 0 is read as a polygon. Curves (8 to 12) are linearised; one
// that cannot be is InvalidFgbFeature (index 0: the caller knows the
// feature), a kind the model has no form for NotImplemented naming it.
GeoResult<std::optional<Geometry>> decode_geom_standard(const fb::Geometry& geometry, uint8_t header_type);

// A legacy geometry record; `header_z` is the legacy header's z flag.
GeoResult<std::optional<Geometry>> decode_geom(std::span<const uint8_t> bytes, bool header_z);

// The legacy header at offsets 12..12 + H (H > 8).
FgbHeader parse_legacy_header(std::span<const uint8_t> bytes, uint64_t header_len);

}  // namespace kxvector::flatgeobuf

// Well-known binary (OGC Simple Features, ISO flavour) for Geometry.
//
// Written: little-endian ISO WKB; type code base + 1000 when any coordinate
// of that geometry has z (decided again for every member of a multi or a
// collection); z written as 0.0 where a coordinate of such a geometry has
// none; every polygon ring written closed. Measures are written only when the
// caller asks (WkbMeasures::Write): then + 2000 (M) or + 3000 (ZM) where any
// coordinate of that geometry has m, and 0.0 for a coordinate without one.
// By default m is dropped, since many consumers of plain WKB take only
// x, y and z.
//
// Read: both byte orders (1 = little-endian, any other value big-endian), ISO
// Z/M/ZM codes and the EWKB Z (bit 31) and M (bit 30) flags. The curve kinds
// (8 CircularString, 9 CompoundCurve, 10 CurvePolygon, 11 MultiCurve,
// 12 MultiSurface) are linearised (vector_lib/curve.h) into LineString,
// LineString, Polygon, MultiLineString and MultiPolygon; any other code is
// UnsupportedWkbType naming it. An EWKB SRID
// (bit 29) is read past and dropped. Rings are stored without their repeated
// closing coordinate. Every count is checked against the bytes left before
// anything is allocated, and nesting is capped at kMaxWkbDepth levels, so a
// truncated, oversized or hostile blob gives a GeoError rather than a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"

namespace kxvector::geometry {

// Deepest nesting of members the reader accepts (the top-level geometry is
// level 0; a multi's members are level 1; collections add a level each).
inline constexpr size_t kMaxWkbDepth = kMaxGeometryNesting;

// A position in a byte buffer.
struct WkbCursor {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

// Whether m values go into the WKB written.
enum class WkbMeasures : uint8_t { Drop, Write };

// Appends the geometry's WKB to `out`.
void wkb_write(std::vector<uint8_t>& out, const Geometry& g, WkbMeasures measures = WkbMeasures::Drop);
// Exact number of bytes wkb_write appends for `g` with the same measures.
size_t wkb_size(const Geometry& g, WkbMeasures measures = WkbMeasures::Drop);

// Decodes one geometry starting at cur.pos and leaves cur.pos just after it.
// When the data ends early the position is left at the end of the data. The
// first failure anywhere (also in a nested member) ends the decoding; nothing
// partial is returned.
GeoResult<Geometry> wkb_read(WkbCursor& cur);

// The error of a blob that ends before a value it must contain:
// "I/O error: failed to fill whole buffer".
GeoError wkb_unexpected_eof();

}  // namespace kxvector::geometry

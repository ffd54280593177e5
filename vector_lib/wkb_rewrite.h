// WKB to WKB without a Geometry in between: the bytes that
// wkb_write(wkb_read(blob)) gives, copied and patched in place, for the
// kinds that make up nearly every file (Point to MultiPolygon, 2-D or with z
// on every coordinate, either byte order, ISO or EWKB codes). Column reads
// and writes of whole layers use it to move geometries as bytes; anything
// else is left to the full decode, which also gives the errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vector_lib/bbox.h"
#include "vector_lib/geometry.h"

namespace kxvector::geometry {

// What wkb_rewrite learnt of the geometry it wrote.
struct WkbFacts {
  GeometryType type = GeometryType::Point;
  bool z = false;      // every coordinate has z (a mix is never rewritten)
  bool any = false;    // at least one coordinate
  BBox box;            // as Geometry::bbox folds the decoded coordinates (when asked for)
};

// Appends to `out` exactly what wkb_write(wkb_read(blob)) appends and says
// what it saw; none, with `out` as it was, when the blob needs the full
// decode: a measure, z on some coordinates only, a curve, a collection, a
// polygon without rings, a ring of fewer than two coordinates or one whose
// closing coordinate would be dropped twice, unknown codes and truncated
// blobs. Bytes after the geometry are ignored, as wkb_read leaves them.
// Without `with_box` the box is left empty, sparing a look at every
// coordinate.
std::optional<WkbFacts> wkb_rewrite(std::span<const uint8_t> blob, std::vector<uint8_t>& out, bool with_box = true);

// Whether wkb_rewrite would append the blob exactly as it is: 2-D ISO WKB
// in little-endian order, Point to MultiPolygon, every ring closed by a
// copy of its first coordinate (and not closed twice), nothing after the
// geometry. Such blobs can be moved in bulk without a rewrite; false for
// anything else, which then takes wkb_rewrite. With `facts`, a blob kept
// also gets its facts as wkb_rewrite gives them, box included.
bool wkb_rewrite_keeps(std::span<const uint8_t> blob, WkbFacts* facts = nullptr);

// A 2-D little-endian ISO point, which wkb_rewrite_keeps keeps whatever
// its coordinates: told by its header alone, inline for per-row loops.
inline bool is_plain_point_wkb(const uint8_t* blob, size_t size) {
  return size == 21 && blob[0] == 1 && blob[1] == 1 && blob[2] == 0 && blob[3] == 0 && blob[4] == 0;
}

}  // namespace kxvector::geometry

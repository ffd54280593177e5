// Curved geometries (circular arcs) turned into straight segments.
//
// The geometry model holds only straight segments, so the readers of formats
// that store curves (WKB and GeoPackage codes 8 to 12, FlatGeobuf's curve
// kinds) linearise them here, all the same way: every arc is cut into equal
// steps of at most kArcStepDegrees of turn, which keeps the area of a full
// circle within 0.09% of the true circle's and matches what the other readers
// of these files return. The three points that define an arc are kept exactly;
// z and m are interpolated along the turn between them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vector_lib/coord.h"
#include "vector_lib/geometry.h"
#include "vector_lib/ring.h"

namespace kxvector::geometry {

// Largest turn, in degrees, of one straight step of a linearised arc.
inline constexpr double kArcStepDegrees = 4.0;

// A curve that cannot be linearised, with a message saying why.
template <class T>
using CurveResult = kxbase::Result<T, std::string>;

// Appends the points of the circular arc that starts at `start` (already the
// last point of `out`, or about to be), passes through `mid` and ends at
// `end`: the steps up to `mid`, `mid`, the steps after it and `end`.
// An arc whose end is its start is the full circle through `mid`, drawn
// counter-clockwise. Collinear or repeated points give straight segments.
void append_arc(std::vector<Coord>& out, const Coord& start, const Coord& mid, const Coord& end);

// The line of a circular string: the arcs through points (0, 1, 2),
// (2, 3, 4), ... joined. No points give an empty line; any other count that
// is not odd and at least 3 is an error.
CurveResult<std::vector<Coord>> linearize_circular_string(std::span<const Coord> points);

// The full circle through three distinct points, starting and ending at
// `a` and running the way a, b, c turn (GML's Circle). Collinear or repeated
// points are an error.
CurveResult<std::vector<Coord>> linearize_circle(const Coord& a, const Coord& b, const Coord& c);

// The pieces of a compound curve joined into one line, each piece starting
// where the last ended (the shared point is kept once). Empty pieces are
// skipped; pieces that do not meet are an error.
CurveResult<std::vector<Coord>> join_curve_pieces(std::vector<std::vector<Coord>> pieces);

// The ring of a closed line, stored without its repeated closing point (as
// every ring of the model is).
Ring ring_of_line(std::vector<Coord> line);

// The kind a curve kind is read as: codes 8 and 9 (CircularString,
// CompoundCurve) LineString, 10 (CurvePolygon) Polygon, 11 (MultiCurve)
// MultiLineString, 12 (MultiSurface) MultiPolygon, in WKB and FlatGeobuf
// alike; none for other codes.
std::optional<GeometryType> linearized_kind(uint32_t code);
// The same for a declared type name in upper case ("COMPOUNDCURVE", ...),
// including the abstract "CURVE" (LineString) and "SURFACE" (Polygon).
std::optional<GeometryType> linearized_kind(std::string_view upper_name);

}  // namespace kxvector::geometry

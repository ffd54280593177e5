// Cutting lines and polygons at the ±180° meridian.
//
// Used when geometries are brought to geographic longitude/latitude and must
// not have segments that jump across the whole map. Inputs are coordinates
// already in degrees with longitudes wrapped into [-180, 180]. All functions
// are pure; each segment is treated as a straight line in the lon/lat plane.
#pragma once

#include <span>
#include <vector>

#include "vector_lib/coord.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/ring.h"

namespace kxvector::reproject {

// Segments shorter than this in longitude are taken as degenerate.
inline constexpr double kDegenerateSegment = 2.220446049250313e-16;  // 2^-52
// Consecutive vertices closer than this in x and y are duplicates.
inline constexpr double kDuplicateTolerance = 1e-12;

// fmod(x, 360) (sign of x), then folded into [-180, 180].
double wrap_longitude(double x);

// Splits a line wherever a segment crosses ±180 (a segment whose longitudes
// differ by more than 180 is taken to go the short way round). Each crossing
// ends one part at ±180 and starts the next at the opposite meridian, z and m
// interpolated where both ends carry them. Always at least one part; a line
// that does not cross (or has fewer than 2 coordinates) comes back whole.
std::vector<std::vector<Coord>> split_linestring_at_antimeridian(std::span<const Coord> line);

// A Polygon when no edge of the exterior (closing edge included) spans more
// than 180° of longitude, or when the exterior splits into fewer than two
// rings; otherwise a MultiPolygon with one member per piece of the exterior,
// each hole split too and its pieces given to the first member whose
// exterior holds the piece by hole_within. Fails with GeoError::Projection
// for an empty hole or a hole piece that no member contains.
GeoResult<Geometry> split_polygon_if_needed(std::span<const Coord> exterior,
                                            std::span<const Ring> interiors);

// Unwraps the ring across ±180 and, when it then leaves [-180, 180], clips it
// into the part west and east of the crossed meridian (the far part moved
// back by 360). None, one or two rings; cut rings are open.
std::vector<Ring> split_simple_ring_at_antimeridian(std::span<const Coord> ring);

enum class ClipSide : unsigned char { Left, Right };  // keep x <= x0, or x >= x0

// Sutherland-Hodgman clip of a ring against the vertical line x = x0
// (Sutherland & Hodgman, "Reentrant polygon clipping", CACM 17(1), 1974),
// reduced to one clip edge. Points on the line count as inside for both
// sides. The result (none or one ring) has consecutive duplicates removed, at
// least 3 coordinates, and is open.
std::vector<Ring> clip_ring_against_vertical(std::span<const Coord> ring, ClipSide side, double x0);

// Removes every coordinate equal to the last one kept before it: x and y
// within kDuplicateTolerance, z equal and m equal (both absent, or both
// present and exactly equal; NaN never equal). First and last are not
// compared with each other.
void dedup_consecutive(std::vector<Coord>& coords);

// Does the exterior hold the hole? Every vertex of the hole lies inside the
// exterior or on its boundary, at least one inside; when all lie on the
// boundary, the mean of the vertices decides. False for an empty hole.
bool hole_within(std::span<const Coord> hole, std::span<const Coord> exterior);

// Even-odd crossing test of (x, y) against the ring's edges, the closing
// edge included. A ring of fewer than 3 coordinates contains nothing; a
// point exactly on an edge may fall either way.
bool point_in_ring(double x, double y, std::span<const Coord> ring);

}  // namespace kxvector::reproject

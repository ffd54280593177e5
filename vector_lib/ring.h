// Ring: one polygon ring, and the signed-area helper every format uses to
// orient or classify rings.
//
// A ring in memory may or may not repeat its first coordinate at its end
// (the WKB decoder stores rings open; readers that copy a file's rings keep
// them as the file had them); every consumer accepts both forms. No
// orientation is enforced by the type.
#pragma once

#include <span>
#include <vector>

#include "vector_lib/coord.h"

namespace kxvector {

using Ring = std::vector<Coord>;

// Direction of the y axis of the plane the coordinates live in. Geographic
// and projected CRSs have y pointing up (north); pixel, screen and vector
// tile grids have y pointing down (row numbers grow southwards). The same
// list of coordinates turns the other way on screen when y points down, so
// every caller states which plane it is in.
enum class YAxis : unsigned char { Up, Down };

// Signed area of a ring by the shoelace formula (half the sum over every
// coordinate i of x_i*y_j - x_j*y_i, j the next coordinate, the last pairing
// with the first), so a repeated closing coordinate adds nothing. 0 for
// fewer than three coordinates.
//
// The sign is that of the ring's turning direction as seen in its plane:
// positive means counter-clockwise, negative clockwise. With YAxis::Up that
// is the plain shoelace sum (x right, y up); with YAxis::Down the sum is
// negated, so that a ring drawn counter-clockwise on screen is positive too.
//
// Coordinates are taken relative to the first one, which keeps the sum
// accurate for rings far from the origin (projected metres, or longitudes
// near 180); the value is the same as the plain formula up to rounding.
double signed_area(std::span<const Coord> ring, YAxis y_axis);

inline bool is_counter_clockwise(std::span<const Coord> ring, YAxis y_axis) {
  return signed_area(ring, y_axis) > 0.0;
}

// True when the ring is empty or its first and last coordinates are equal
// (Coord equality, z and m included).
inline bool is_closed(std::span<const Coord> ring) {
  return ring.empty() || ring.front() == ring.back();
}

}  // namespace kxvector

// Polygons from loose rings, and the planar ring tests behind them.
//
// For formats that store the rings of a polygon as a bag of closed lines
// without saying which is a boundary and which a hole (MapInfo regions,
// OpenStreetMap multipolygon relations). The shapefile reader classifies by
// orientation instead but shares the tests below.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "vector_lib/coord.h"
#include "vector_lib/geometry.h"

namespace kxvector {

// Nesting decides: a ring inside an even number of other rings is an outer
// ring, inside an odd number a hole, and each hole goes to the smallest outer
// ring around it. A repeated closing point is dropped (exact x/y equality),
// rings of fewer than three points are dropped; holes inside no outer ring are
// dropped. None without any outer ring, a Polygon for one, a MultiPolygon for
// several (in input order). Orientation is kept.
//
// Cost: every ring is tested against every other (rings x points), which
// callers accept for the ring counts of single features.
std::optional<Geometry> polygons_from_rings(std::vector<std::vector<Coord>> rings);

namespace rings {

// Even-odd (crossing number) test of (x, y) against the ring; a closing point
// may or may not be present. No boundary tolerance: a point on an edge may
// count either way.
bool even_odd_inside(double x, double y, std::span<const Coord> ring);

// Whether P lies on the segment A-B within a relative tolerance of 1e-12.
bool on_segment(const Coord& p, const Coord& a, const Coord& b);

// Whether ring `inner` lies inside ring `outer`: judged by the first point of
// `inner` that lies on no segment of `outer`; false when every point does.
bool ring_inside(std::span<const Coord> inner, std::span<const Coord> outer);

}  // namespace rings

}  // namespace kxvector

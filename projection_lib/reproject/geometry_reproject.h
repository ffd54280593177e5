// One geometry's half of the layer reprojection: densification in source
// coordinates, the coordinate step on every vertex, splitting at the
// antimeridian, and the polygon checks applied after reprojection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/reproject/reproject_options.h"
#include "vector_lib/coord.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/ring.h"

namespace kxvector::reproject {

// Most vertices one densified line or ring may hold. ceil(length / maximum)
// has no bound of its own (a tiny maximum, a huge or infinite coordinate);
// past this a request is refused instead of exhausting memory.
inline constexpr uint64_t kMaxDensifiedVertices = 10'000'000;

// A new geometry in the target CRS; the kind changes only when splitting
// (target 4326 with SplitAtAntimeridian) cuts a line or a polygon. Fails at
// the first vertex or check that fails.
GeoResult<Geometry> reproject_geometry(const Geometry& geometry, const kxprojection::Crs& source,
                                       const kxprojection::Crs& target, uint32_t target_code,
                                       const ReprojectOptions& options);

// A line with ceil(L / maximum) - 1 evenly spaced points inserted into every
// segment of Euclidean length L; z and m interpolated where both ends carry
// them. A copy when the maximum is absent or the line has fewer than 2
// coordinates. Fails (GeoError::Projection) when the result would exceed
// kMaxDensifiedVertices.
GeoResult<std::vector<Coord>> densify_coords(std::span<const Coord> line,
                                             std::optional<double> max_segment_length);

// The same over a ring, the closing edge (last back to first) included;
// the first coordinate is never appended again, so a closed ring stays
// closed and an open one stays open. A copy for 2 coordinates or fewer.
GeoResult<std::vector<Coord>> densify_ring_coords(std::span<const Coord> ring,
                                                  std::optional<double> max_segment_length);

// Polygon checks over a geometry (Polygon, MultiPolygon, collections
// recursively); other kinds and the Off policy return it unchanged.
GeoResult<Geometry> enforce_topology_on_geometry(Geometry geometry, TopologyPolicy policy);

// Ring vertex counts, orientation (ValidateAndOrient only) and hole
// containment (the hole's vertex mean inside the exterior) of one polygon.
GeoResult<void> enforce_polygon_topology(Ring& exterior, std::vector<Ring>& interiors,
                                         TopologyPolicy policy);

}  // namespace kxvector::reproject

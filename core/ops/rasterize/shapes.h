// Shapes to draw: the selected features' geometries flattened into vertex
// lists in pixel coordinates of the output grid, with their burn values.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ops/rasterize/rasterize.h"
#include "vector_lib/geometry.h"

namespace gorvex::ops::rasterize {

// The vertices of one shape, all parts one after another.
struct Parts {
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<size_t> part_lengths;

  // Appends one ring closed and turned so that its orientation sum
  // (x_next - x)(y_next + y) is positive.
  void push_ring(const std::vector<kxvector::Coord>& ring);
};

struct Shape {
  Parts parts;
  double row_min = 0;  // NaN when any row is NaN or there is no vertex
  double row_max = 0;
  kxvector::GeometryType kind = kxvector::GeometryType::Point;
  // A multipolygon drawn whole (add mode): the ring count of each polygon in
  // order, so that each is filled on its own; empty when all rings form one
  // polygon.
  std::vector<size_t> polygon_rings;
};

// World to pixel: column = x * x_scale + x_offset, row = y * y_scale + y_offset.
struct Coefficients {
  double x_scale = 1, x_offset = 0, y_scale = 1, y_offset = 0;
};

struct Prepared {
  std::vector<std::vector<double>> values;            // burn values per selected feature
  std::vector<std::pair<size_t, Shape>> shapes;       // (value index, shape) in drawing order
};

// Reprojection to the grid CRS (unless a_srs), where, the burn values from
// `burn` or `attribute`, and the shapes of every feature.
Result<Prepared> prepare_shapes(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& options,
                                const crs::SpatialRef& grid_srs, const Coefficients& k, size_t band_count);

// The parts of one geometry in world coordinates (lines from their last
// vertex to their first, rings through push_ring).
void collect(const kxvector::Geometry& g, Parts& parts);

// Appends the shapes of one geometry: multi-part geometries are split into
// their members unless `add` keeps them one shape.
void prepare_shape(const kxvector::Geometry& g, bool add, const Coefficients& k, size_t index,
                   std::vector<std::pair<size_t, Shape>>& shapes);

}  // namespace gorvex::ops::rasterize

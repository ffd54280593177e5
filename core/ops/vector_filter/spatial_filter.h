// The `spat` rectangle of vector translation: which geometries intersect it.
//
// The rectangle is held as a closed ring in the layer's CRS; given in another
// CRS, its edges are densified (10 km or its degree equivalent per piece) and
// transformed so the ring follows the curved outline. All tests are exact
// floating-point tests: inside, on the boundary or crossing counts.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "vector_lib/geometry.h"

namespace gorvex::ops::vector_filter {

struct XY {
  double x = 0, y = 0;
};

class SpatialFilter {
 public:
  // rect = [min_x, min_y, max_x, max_y] in spat_srs (or in the layer's CRS
  // when spat_srs is absent).
  static Result<SpatialFilter> make(const std::array<double, 4>& rect, const std::optional<crs::SpatialRef>& spat_srs,
                                    const crs::SpatialRef& layer_srs);

  bool intersects(const kxvector::Geometry& g) const;

  // The same test against the plain rectangle [min_x, min_y, max_x, max_y].
  static bool rectangle_meets(const std::array<double, 4>& rect, const kxvector::Geometry& g);

  const std::vector<XY>& ring() const { return ring_; }

  // The longest outline densification accepted (pieces over all four edges).
  static constexpr double kMaxPieces = 1e6;

 private:
  std::vector<XY> ring_;
  double min_x_ = 0, min_y_ = 0, max_x_ = 0, max_y_ = 0;
};

}  // namespace gorvex::ops::vector_filter

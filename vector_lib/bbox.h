// BBox: an axis-aligned rectangle in the x/y plane.
#pragma once

#include <cmath>
#include <limits>

namespace kxvector {

struct BBox {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();

  // Folds a position in. NaN values leave the bound of their axis unchanged,
  // so a position with NaN x still contributes its y; an axis that saw only
  // NaN keeps min = +inf and max = -inf.
  void expand(double x, double y) {
    if (x < min_x) min_x = x;
    if (x > max_x) max_x = x;
    if (y < min_y) min_y = y;
    if (y > max_y) max_y = y;
  }
  // Union with another box (an inverted, never-expanded box adds nothing).
  void expand(const BBox& o) {
    if (o.min_x < min_x) min_x = o.min_x;
    if (o.max_x > max_x) max_x = o.max_x;
    if (o.min_y < min_y) min_y = o.min_y;
    if (o.max_y > max_y) max_y = o.max_y;
  }
  // True when at least one finite-or-infinite position was folded in on both axes.
  bool is_valid() const { return min_x <= max_x && min_y <= max_y; }
  bool intersects(const BBox& o) const {
    return min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y && o.min_y <= max_y;
  }
  bool contains(double x, double y) const {
    return x >= min_x && x <= max_x && y >= min_y && y <= max_y;
  }

  friend bool operator==(const BBox&, const BBox&) = default;
};

}  // namespace kxvector

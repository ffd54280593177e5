// XY: the coordinate pair every projection and transformation returns.
#pragma once

namespace kxprojection {

// Projected (x = easting, y = northing) or geographic (x = longitude,
// y = latitude, degrees) coordinates, depending on the operation.
struct XY {
  double x;
  double y;
  bool operator==(const XY&) const = default;
};

}  // namespace kxprojection

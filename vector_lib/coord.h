// Coord: one position of a geometry, with optional height and measure.
#pragma once

#include <optional>

namespace kxvector {

struct Coord {
  double x = 0.0;  // easting or longitude, as the layer's CRS defines
  double y = 0.0;  // northing or latitude
  std::optional<double> z;  // height; absent for 2-D positions
  std::optional<double> m;  // measure; absent when none

  static Coord xy(double x, double y) { return Coord{x, y, std::nullopt, std::nullopt}; }
  static Coord xyz(double x, double y, double z) { return Coord{x, y, z, std::nullopt}; }
  static Coord xym(double x, double y, double m) { return Coord{x, y, std::nullopt, m}; }
  static Coord xyzm(double x, double y, double z, double m) { return Coord{x, y, z, m}; }

  // Exact equality of all four parts; an optional part matches only when both
  // are absent or both present and equal. NaN is never equal to anything, so
  // a ring whose end points hold NaN never counts as closed.
  friend bool operator==(const Coord&, const Coord&) = default;
};

}  // namespace kxvector

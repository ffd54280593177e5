// Helpers shared by the projection implementations (private to projections/).
//
// Adding a projection kind: write projections/<name>.cpp headed by its
// formula source, with the implementation class in an anonymous namespace
// and one factory `ProjResult<ImplPtr> make_<name>(const ProjectionParams&)`
// in namespace kxprojection::projections; then add one line for it to
// KX_BUILT_PROJECTIONS in projections/projection_list.cpp. The parameter
// checks that make construction fail live in projections/parameter_checks.cpp
// and run before the factory, so factories may assume they pass.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>

#include "projection_lib/projection.h"

namespace kxprojection::projections {

using ImplPtr = std::unique_ptr<const ProjectionImpl>;
using Factory = ProjResult<ImplPtr> (*)(const ProjectionParams&);

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr double kHalfPi = kPi / 2.0;

// Degrees <-> radians as every formula of the library does it: times π,
// divided by 180 (and back).
inline double to_rad(double deg) { return deg * kPi / 180.0; }
inline double to_deg(double rad) { return rad * 180.0 / kPi; }

// Wraps an angle into [-π, π]: above π subtract 2π, below -π add 2π; π
// itself stays π. Bounded for any input: within three turns it subtracts
// step by step (bit-identical to the textbook loop), beyond that it reduces
// with std::remainder. Non-finite input is returned unchanged.
inline double wrap_pi(double x) {
  if (!std::isfinite(x)) return x;
  if (std::fabs(x) > 3.0 * kTwoPi) x = std::remainder(x, kTwoPi);
  for (int i = 0; i < 4 && x > kPi; ++i) x -= kTwoPi;
  for (int i = 0; i < 4 && x < -kPi; ++i) x += kTwoPi;
  return x;
}

// Brings a longitude in degrees into [-180, 180] the same way, with 180
// and -180 themselves kept. The inverses use it on the longitude they
// return, so a point across the antimeridian from the central meridian
// comes back as the longitude a user would write, as it does in PROJ.
inline double wrap_180(double deg) {
  if (!std::isfinite(deg)) return deg;
  if (std::fabs(deg) > 1080) deg = std::remainder(deg, 360.0);
  for (int i = 0; i < 4 && deg > 180; ++i) deg -= 360;
  for (int i = 0; i < 4 && deg < -180; ++i) deg += 360;
  return deg;
}

template <class T, class... Args>
ProjResult<ImplPtr> make_impl(Args&&... args) {
  return ImplPtr(std::make_unique<const T>(std::forward<Args>(args)...));
}

// Meridian arc of latitude phi (radians) to third order in e², Snyder,
// Map Projections — A Working Manual (USGS Professional Paper 1395), eq. 3-21.
inline double meridian_arc(double a, double e2, double phi) {
  const double e4 = e2 * e2, e6 = e4 * e2;
  return a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * phi -
              (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * phi) +
              (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * phi) -
              (35 * e6 / 3072) * std::sin(6 * phi));
}

// Footpoint latitude of meridian distance m (Snyder eqs. 7-19, 3-24, 3-26).
inline double footpoint_latitude(double a, double e2, double m) {
  const double e4 = e2 * e2, e6 = e4 * e2;
  const double mu = m / (a * (1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256));
  const double s = std::sqrt(1 - e2);
  const double e1 = (1 - s) / (1 + s);
  const double e1_2 = e1 * e1, e1_3 = e1_2 * e1, e1_4 = e1_3 * e1;
  return mu + (3 * e1 / 2 - 27 * e1_3 / 32) * std::sin(2 * mu) +
         (21 * e1_2 / 16 - 55 * e1_4 / 32) * std::sin(4 * mu) +
         (151 * e1_3 / 96) * std::sin(6 * mu) + (1097 * e1_4 / 512) * std::sin(8 * mu);
}

}  // namespace kxprojection::projections

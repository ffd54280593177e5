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

// Meridian arc of latitude phi (radians) by Helmert's series in the third
// flattening n = f / (2 − f) to n⁴, as C. F. F. Karney gives it ("Transverse
// Mercator with an accuracy of a few nanometers", J. Geodesy 85 (2011), with the
// rectifying radius). The truncation is below 1e-9 m on the
// Earth's ellipsoids, where the third-order series in e² above is up to
// 0.9 mm off; the kinds added since use this one.
struct MeridianArc {
  double scale = 0;  // A = a/(1 + n)·(1 + n²/4 + n⁴/64), metres per radian of μ
  double c2 = 0, c4 = 0, c6 = 0, c8 = 0;  // of sin 2φ .. sin 8φ, over A
  double d2 = 0, d4 = 0, d6 = 0, d8 = 0;  // of sin 2μ .. sin 8μ (inverse)
  double a = 0, e2 = 0;

  MeridianArc() = default;
  MeridianArc(double semi_major, double ecc2) : a(semi_major), e2(ecc2) {
    const double f = 1 - std::sqrt(1 - ecc2);
    const double n = f / (2 - f), n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    const double k = 1 + n2 / 4 + n4 / 64;
    scale = semi_major / (1 + n) * k;
    // M = a/(1 + n)·(k·φ + Σ bᵢ sin iφ), kept as scale·(φ + Σ (bᵢ/k) sin iφ).
    c2 = -(1.5 * n - 3.0 / 16 * n3) / k;
    c4 = (15.0 / 16 * n2 - 15.0 / 64 * n4) / k;
    c6 = -35.0 / 48 * n3 / k;
    c8 = 315.0 / 512 * n4 / k;
    d2 = 1.5 * n - 27.0 / 32 * n3;
    d4 = 21.0 / 16 * n2 - 55.0 / 32 * n4;
    d6 = 151.0 / 96 * n3;
    d8 = 1097.0 / 512 * n4;
  }

  // M(φ), signed like φ.
  double arc(double phi) const {
    return scale * (phi + c2 * std::sin(2 * phi) + c4 * std::sin(4 * phi) + c6 * std::sin(6 * phi) +
                    c8 * std::sin(8 * phi));
  }

  // The latitude whose arc is `m`: the footpoint series, then Newton steps
  // on the arc (dM/dφ = a(1 − e²)/(1 − e² sin² φ)^1.5) until the arc agrees
  // to rounding. Arcs beyond the pole give latitudes beyond ±π/2, which the
  // callers refuse.
  double latitude(double m) const {
    const double mu = m / scale;
    double phi = mu + d2 * std::sin(2 * mu) + d4 * std::sin(4 * mu) + d6 * std::sin(6 * mu) + d8 * std::sin(8 * mu);
    for (int i = 0; i < 3; ++i) {
      const double s = std::sin(phi), w = 1 - e2 * s * s;
      const double step = (m - arc(phi)) * w * std::sqrt(w) / (a * (1 - e2));
      phi += step;
      if (!(std::fabs(step) > 1e-15)) break;
    }
    return phi;
  }
};

}  // namespace kxprojection::projections

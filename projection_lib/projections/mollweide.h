// The Mollweide model on the unit sphere (private to projections/), shared
// by Mollweide itself and the homolosine and interrupted maps built from it.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 31-1 to 31-5 (forward, θ by Newton's method on
// 2θ + sin 2θ = π sin φ, from the start described below) and 31-6 to 31-8 (inverse).
#pragma once

#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

struct Mollweide {
  static constexpr bool kWrap = true;
  // θ by Newton's method on t + sin t = π sin φ with t = 2θ, from a start
  // that leaves three or four steps (from θ = φ it takes up to a dozen near
  // the poles). Near a pole, with δ = π − |t|, the equation is
  // δ − sin δ = π(1 − |sin φ|) = m, so δ ≈ d(1 + d²/60) with d = ∛(6m);
  // m is formed as 2 sin²(π/4 − |φ|/2), exact where 1 − sin φ would cancel,
  // and within 1e-3 of the pole that start is already exact, where Newton's
  // derivative 2 + 2 cos t would vanish. Elsewhere the series
  // t = h + h³/12 + h⁵/60 with h = π sin φ / 2 from t + sin t ≈ 2t − t³/6.
  ProjResult<XY> fwd(double lam, double phi) const {
    double theta;
    if (std::fabs(phi) >= kHalfPi) {
      theta = std::copysign(kHalfPi, phi);
    } else {
      const double sp = std::sin(phi), k = kPi * sp;
      bool solved = false;
      if (std::fabs(sp) > 0.7) {
        const double half = std::sin(kPi / 4 - std::fabs(phi) / 2);
        double d = std::cbrt(6 * kPi * 2 * half * half);
        d *= 1 + d * d * (1.0 / 60);
        theta = std::copysign((kPi - d) / 2, phi);
        solved = d < 1e-3;
      } else {
        const double h = k / 2, h2 = h * h;
        theta = h * (1 + h2 * (1.0 / 12 + h2 * (1.0 / 60))) / 2;
      }
      for (int i = 0; i < 50 && !solved; ++i) {
        const double v = -(2 * theta + std::sin(2 * theta) - k) / (2 * std::cos(2 * theta) + 2);
        theta += v;
        if (!(std::fabs(v) >= 1e-12)) break;
      }
    }
    return XY{0.9003163161571061 * lam * std::cos(theta), 1.4142135623730951 * std::sin(theta)};
  }

  ProjResult<XY> inv(double x, double y) const {
    const double arg = y / 1.4142135623730951;
    if (!(std::fabs(arg) <= 1 + 1e-12)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the Mollweide ellipse"));
    }
    const double theta = asin_clamped(arg);
    const double phi = asin_clamped((2 * theta + std::sin(2 * theta)) / kPi);
    const double c = std::cos(theta);
    return XY{std::fabs(c) < 1e-12 ? 0.0 : kPi * x / (2.8284271247461903 * c), phi};
  }
};


}  // namespace kxprojection::projections

// Ellipsoid terms and guards shared by the conformal, equal-area and world
// projections (private to projections/).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS
// Professional Paper 1395 (1987): the isometric term t (eq. 15-9), its
// inverse through the conformal latitude (eq. 3-5), the parallel radius m
// (eq. 14-15) and the authalic term q (eq. 3-12).
#pragma once

#include <algorithm>
#include <cmath>

#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

inline constexpr double kQuarterPi = kPi / 4.0;

// asin and acos with their argument limited to [−1, 1], so that rounding
// just outside the interval does not turn a valid point into NaN.
inline double asin_clamped(double v) { return std::asin(std::clamp(v, -1.0, 1.0)); }
inline double acos_clamped(double v) { return std::acos(std::clamp(v, -1.0, 1.0)); }

// Inputs far beyond any map are refused before a formula runs: the longitude
// wrap and the iterations then never see magnitudes such as 1e300, and the
// call returns at once with an error instead of a meaningless number.
inline constexpr double kMaxDegrees = 1e6;
inline constexpr double kMaxProjected = 1e15;

inline bool geo_out_of_range(double lon, double lat) {
  return !(std::fabs(lon) <= kMaxDegrees && std::fabs(lat) <= kMaxDegrees);
}
inline bool projected_out_of_range(double x, double y) {
  return !(std::fabs(x) <= kMaxProjected && std::fabs(y) <= kMaxProjected);
}
inline auto geo_range_error() {
  return kxbase::Err(ProjectionError::out_of_bounds("longitude or latitude magnitude out of range"));
}
inline auto projected_range_error() {
  return kxbase::Err(ProjectionError::out_of_bounds("projected coordinate magnitude out of range"));
}
inline auto latitude_range_error() {
  return kxbase::Err(ProjectionError::out_of_bounds("latitude outside valid range [-90, 90]"));
}

// Snyder's t(φ) = tan(π/4 − φ/2) / ((1 − e sin φ)/(1 + e sin φ))^(e/2).
inline double iso_t(double phi, double e) {
  const double s = e * std::sin(phi);
  return std::tan(kQuarterPi - phi / 2) / std::pow((1 - s) / (1 + s), e / 2);
}

// ln t(φ) = ln tan(π/4 − φ/2) + e atanh(e sin φ), without the powers.
inline double ln_iso_t(double phi, double e) {
  return std::log(std::tan(kQuarterPi - phi / 2)) + e * std::atanh(e * std::sin(phi));
}

// Latitude of Snyder's t: the conformal latitude χ = π/2 − 2 atan t, the
// series of Snyder eq. 3-5 (to e⁸) for φ − χ, then one Newton step on
// ln t(φ) (d ln t/dφ = −(1 − e²)/((1 − e² sin² φ) cos φ)), which leaves
// an error far below 1e-15 rad. No loop: the cost is fixed for any input.
inline double phi_from_t(double t, double e) {
  const double chi = kHalfPi - 2 * std::atan(t);
  if (e == 0 || !(t > 0) || !std::isfinite(t)) return chi;
  const double e2 = e * e, e4 = e2 * e2, e6 = e4 * e2, e8 = e4 * e4;
  const double s2 = std::sin(2 * chi), c2 = std::cos(2 * chi);
  // sin 4χ, sin 6χ, sin 8χ from sin 2χ and cos 2χ.
  const double s4 = 2 * s2 * c2, c4 = c2 * c2 - s2 * s2;
  const double s6 = s4 * c2 + c4 * s2, s8 = 2 * s4 * c4;
  double phi = chi + (e2 / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360) * s2 +
               (7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520) * s4 + (7 * e6 / 120 + 81 * e8 / 1120) * s6 +
               (4279 * e8 / 161280) * s8;
  if (std::fabs(phi) < kHalfPi - 1e-9) {
    const double s = std::sin(phi), c = std::cos(phi);
    phi += (ln_iso_t(phi, e) - std::log(t)) * c * (1 - e2 * s * s) / (1 - e2);
  }
  return phi;
}

// m(φ) = cos φ / √(1 − e² sin² φ).
inline double m_par(double phi, double e2) {
  const double s = std::sin(phi);
  return std::cos(phi) / std::sqrt(1 - e2 * s * s);
}

// q(φ) of the authalic latitude from sin φ; 2 sin φ on the sphere.
inline double q_auth(double sinphi, double e) {
  if (e < 1e-12) return 2 * sinphi;
  const double e2 = e * e, es = e * sinphi;
  return (1 - e2) * (sinphi / (1 - es * es) - std::log((1 - es) / (1 + es)) / (2 * e));
}

// Latitude whose q is `q`, by Newton's method (Snyder eq. 3-16), starting
// from the spherical value. Bounded; returns ±π/2 for |q| ≥ qp.
//
// q flattens out at the poles (dq/dφ → 0), so for q just short of ±qp a
// Newton step can overshoot the pole. A step that would cross it goes
// halfway to the pole instead, so no latitude beyond a pole comes back.
inline double phi_from_q(double q, double e, double qp) {
  if (e < 1e-12) return asin_clamped(q / 2);
  if (!(std::fabs(q) < qp)) return std::copysign(kHalfPi, q);
  const double e2 = e * e;
  double phi = asin_clamped(q / qp);
  for (int i = 0; i < 25; ++i) {
    const double s = std::sin(phi), c = std::cos(phi);
    if (std::fabs(c) < 1e-15) break;
    const double d1 = 1 - e2 * s * s;
    const double dphi = (q - q_auth(s, e)) * d1 * d1 / (2 * (1 - e2) * c);
    double next = phi + dphi;
    if (std::fabs(next) > kHalfPi) next = (phi + std::copysign(kHalfPi, next)) / 2;
    const double step = next - phi;
    phi = next;
    if (!(std::fabs(step) >= 1e-14)) break;
  }
  return phi;
}

}  // namespace kxprojection::projections

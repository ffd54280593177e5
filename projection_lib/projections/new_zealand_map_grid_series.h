// The series of the New Zealand Map Grid, shared by both projection engines:
// the isometric-latitude series ψ(Δφ) and the complex polynomial that maps
// (ψ, Δλ) onto the grid, with the Newton solve of that polynomial.
//
// Source: W. I. Reilly, "A conformal mapping projection with minimum scale
// error", Survey Review 30 (1990), with the coefficients of the published
// grid definition as listed in IOGP Guidance Note 7-2 (New Zealand Map Grid).
#pragma once

#include <optional>

namespace kxprojection::nzmg {

constexpr double kRadToSeries = 2.0626480624709638;  // radians to 1e5 arc-seconds
constexpr double kSeriesToRad = 0.484813681109536;

struct Complex {
  double re, im;
};

// ψ of a latitude difference d (1e5 arc-seconds), and its derivative.
double psi_of(double d);
double dpsi_of(double d);

// The published latitude series: d of ψ, to a few centimetres.
double latitude_series(double psi);

// Grid coordinates over the semi-major axis, (northing, easting) as (re, im),
// of (ψ, Δλ).
Complex grid_of(Complex psi_lambda);

// (ψ, Δλ) of grid coordinates by Newton-Raphson on the polynomial; none when
// it does not converge to `tolerance` (sum of step sizes) within `max_steps`.
std::optional<Complex> solve_grid(Complex grid, double tolerance, int max_steps);

}  // namespace kxprojection::nzmg

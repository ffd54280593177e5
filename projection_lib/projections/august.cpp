// August epicycloidal (spherical, conformal).
//
// Source: F. August, "Über eine konforme Abbildung der Erde nach der
// epicykloidischen Projection", Zeitschrift der Gesellschaft für Erdkunde
// 6 (1874) 1-22, in the form of J. P. Snyder and P. M. Voxland, An Album of
// Map Projections, USGS Professional Paper 1453 (1989), p. 232:
//   t = tan(φ/2), c1 = √(1 − t²), c = 1 + c1 cos(λ/2),
//   x1 = sin(λ/2) c1 / c, y1 = t / c,
//   x = (4/3) x1 (3 + x1² − 3 y1²), y = (4/3) y1 (3 + 3 x1² − y1²).
// In complex terms w = x + iy = (4/3)(3z + z³) with z = x1 + i y1, and z is
// the equatorial stereographic of (λ/2, ψ) with sin ψ = t. The inverse
// solves the cubic z³ + 3z = 3w/4 by Newton's method (from z = w/4; the
// cubic's derivative 3(z² + 1) vanishes only at z = ±i, beyond the map),
// then undoes the stereographic in closed form. Near the poles (z near ±i,
// where the cubic's derivative vanishes) the latitude is determined only to
// about 1e-8 rad by the coordinates themselves.
#include <complex>

#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct August {
  static constexpr bool kWrap = true;
  static constexpr double kM = 4.0 / 3.0;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double t = std::tan(0.5 * phi);
    const double c1 = std::sqrt((1 - t) * (1 + t));
    const double c = 1 + c1 * std::cos(0.5 * lam);
    const double x1 = std::sin(0.5 * lam) * c1 / c, y1 = t / c;
    const double x12 = x1 * x1, y12 = y1 * y1;
    return XY{kM * x1 * (3 + x12 - 3 * y12), kM * y1 * (3 + 3 * x12 - y12)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const std::complex<double> target(0.75 * x, 0.75 * y);
    std::complex<double> z = target / 3.0;
    bool done = false;
    for (int i = 0; i < 60; ++i) {
      const std::complex<double> d = (z * z * z + 3.0 * z - target) / (3.0 * (z * z + 1.0));
      z -= d;
      if (!(std::abs(d) >= 1e-15)) {
        done = true;
        break;
      }
    }
    // At the poles z = ±i is a double root, where Newton's steps only halve
    // the error: accept what satisfies the cubic to rounding there.
    if (!done && !(std::abs(z * z * z + 3.0 * z - target) < 1e-13)) {
      return kxbase::Err(ProjectionError::convergence_failure(60));
    }
    // The stereographic of the whole sphere is the unit disc for |λ/2| ≤ π/2.
    const double rho = std::abs(z);
    if (!(rho <= 1 + 1e-12)) return kxbase::Err(ProjectionError::out_of_bounds("point outside the August outline"));
    if (rho < 1e-15) return XY{0.0, 0.0};
    const double cz = 2 * std::atan(rho);
    const double sin_psi = std::clamp(z.imag() * std::sin(cz) / rho, -1.0, 1.0);
    const double half_lam = std::atan2(z.real() * std::sin(cz), rho * std::cos(cz));
    return XY{2 * half_lam, 2 * std::atan(sin_psi)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_august(const ProjectionParams& p) { return make_world<August>(p); }

}  // namespace kxprojection::projections

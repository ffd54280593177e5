// Mollweide (spherical, equal-area with elliptical meridians).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 31-1 to 31-5 (forward, θ by Newton's method on
// 2θ + sin 2θ = π sin φ) and 31-6 to 31-8 (inverse). The longitude is
// wrapped in both directions, as in PROJ.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Mollweide {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    double theta;
    if (std::fabs(phi) >= kHalfPi) {
      theta = std::copysign(kHalfPi, phi);
    } else {
      const double k = kPi * std::sin(phi);
      theta = phi;
      for (int i = 0; i < 50; ++i) {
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

}  // namespace

ProjResult<ImplPtr> make_mollweide(const ProjectionParams& p) { return make_world<Mollweide>(p); }

}  // namespace kxprojection::projections

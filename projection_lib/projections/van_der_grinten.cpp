// Van der Grinten I (spherical), with a numerical inverse.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 29-1 to 29-8 (forward); the inverse is Newton's
// method on the forward (world_frame.h).
// Departure: targets with |y| ≥ π/2 start from the latitude of the central
// meridian's closed-form inverse, θ = 2 atan(|y|/π), φ = (π/2) sin θ, instead
// of the pole, where the finite-difference Jacobian vanishes and every such
// point failed to converge.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct VanDerGrinten {
  static constexpr bool kWrap = true;
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    if (std::fabs(phi) < 1e-14) return XY{lam, 0.0};
    const double theta = std::asin(std::min(2 * std::fabs(phi) / kPi, 1.0));
    if (std::fabs(lam) < 1e-14 || std::fabs(std::fabs(phi) - kHalfPi) < 1e-14) {
      return XY{0.0, std::copysign(kPi * std::tan(theta / 2), phi)};
    }
    const double st = std::sin(theta), ct = std::cos(theta);
    if (std::fabs(st) < 1e-14) return XY{lam, 0.0};
    const double a = 0.5 * std::fabs(kPi / lam - lam / kPi);
    const double g = ct / (st + ct - 1);
    const double p = g * (2 / st - 1);
    const double q = a * a + g;
    const double m = p * p + a * a;
    const double x = kPi * (a * (g - p * p) + std::sqrt(std::max(0.0, a * a * (g - p * p) * (g - p * p) - m * (g * g - p * p)))) / m;
    const double y = kPi * (p * q - a * std::sqrt(std::max(0.0, (a * a + 1) * m - q * q))) / m;
    return XY{std::copysign(x, lam), std::copysign(y, phi)};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    if (std::hypot(x, y) > 3.141592653689793) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside Van der Grinten valid world disk"));
    }
    double phi0 = std::clamp(y, -kHalfPi, kHalfPi);
    if (std::fabs(y) >= kHalfPi) {
      phi0 = std::copysign(std::min(kHalfPi * std::sin(2 * std::atan(std::fabs(y) / kPi)), kHalfPi - 1e-6), y);
    }
    return newton_inverse(normalized_forward, x, y, std::clamp(x, -kPi, kPi), phi0, 60);
  }
};

}  // namespace

ProjResult<ImplPtr> make_van_der_grinten(const ProjectionParams& p) { return make_world<VanDerGrinten>(p); }

}  // namespace kxprojection::projections

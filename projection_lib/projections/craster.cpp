// Craster parabolic (Putniņš P4), spherical.
//
// Source: J. E. E. Craster, "Some equal-area projections of the sphere",
// Geographical Journal 74 (1929) 471–474, in the form of J. P. Snyder, Map
// Projections — A Working Manual, USGS Professional Paper 1395 (1987),
//: x = √(3/π) λ (2 cos(2φ/3) − 1), y = √(3π) sin(φ/3).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Craster {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double theta = std::clamp(phi, -kHalfPi, kHalfPi) * 0.3333333333333333;
    return XY{0.9772050238058398 * lam * (2 * std::cos(2 * theta) - 1), 3.0699801238394655 * std::sin(theta)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = std::clamp(3 * asin_clamped(y * 0.32573500793527993), -kHalfPi, kHalfPi);
    const double g = 2 * std::cos(phi * 2 * 0.3333333333333333) - 1;
    return XY{std::fabs(g) < 1e-15 ? 0.0 : x * 1.0233267079464885 / g, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_craster(const ProjectionParams& p) { return make_world<Craster>(p); }

}  // namespace kxprojection::projections

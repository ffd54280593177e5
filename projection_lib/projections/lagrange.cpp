// Lagrange (spherical conformal projection of the world in a circle).
//
// Source: J. L. Lagrange (1779), in the form of J. P. Snyder, Flattening the
// Earth (1993), and J. P. Snyder and P. M. Voxland, An Album of Map
// Projections, USGS Professional Paper 1453 (1989): with
// v = c1 ((1 + sin φ)/(1 − sin φ))^(1/(2W)) and c = (v + 1/v)/2 + cos(λ/W),
// x = 2 sin(λ/W)/c, y = (v − 1/v)/c.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Lagrange {
  static constexpr bool kWrap = true;
  double c1, c1_sq, half_w, half_inv_w, inv_w, w;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double s = std::sin(phi);
    if (std::fabs(std::fabs(s) - 1) < 1e-10) return XY{0.0, phi < 0 ? -2.0 : 2.0};
    const double v = c1 * std::pow((1 + s) / (1 - s), half_inv_w);
    const double c = (v + 1 / v) / 2 + std::cos(lam * inv_w);
    if (c < 1e-10) return kxbase::Err(ProjectionError::out_of_bounds("Lagrange forward outside domain"));
    return XY{2 * std::sin(lam * inv_w) / c, (v - 1 / v) / c};
  }
  ProjResult<XY> inv(double x, double y) const {
    if (std::fabs(std::fabs(y) - 2) < 1e-10) return XY{0.0, y < 0 ? -kHalfPi : kHalfPi};
    const double d = (2 + y) * (2 - y) - x * x;
    if (std::fabs(d) < 1e-10) return kxbase::Err(ProjectionError::out_of_bounds("Lagrange inverse outside domain"));
    const double ratio = ((2 + y) * (2 + y) + x * x) / (((2 - y) * (2 - y) + x * x) * c1_sq);
    return XY{w * std::atan2(4 * x, d), 2 * std::atan(std::pow(ratio, half_w)) - kHalfPi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_lagrange(const ProjectionParams& p) {
  const double w = p.kind.w, s1 = std::sin(to_rad(p.kind.lat1));
  const double c1 = std::pow((1 - s1) / (1 + s1), 0.5 * (1 / w));
  return make_world<Lagrange>(p, Lagrange{c1, c1 * c1, w * 0.5, 0.5 * (1 / w), 1 / w, w});
}

}  // namespace kxprojection::projections

// Hatano asymmetrical equal-area (spherical; different northern and
// southern constants).
//
// Source: M. Hatano, "Improvement of the modified equal-area pseudo-
// cylindrical projections", Geographical Review of Japan 45 (1972)
// 637–647, in the form of J. P. Snyder, Flattening the Earth (1993):
// θ + sin θ = c sin φ (Newton's method), x = 0.85 λ cos(θ/2),
// y = k sin(θ/2), with c and k of the hemisphere. Points beyond the map
// outline (asin arguments beyond 1 + 1e-6) are refused.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Hatano {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double c = (phi >= 0 ? 2.67595 : 2.43763) * std::sin(phi);
    double theta = phi;
    for (int i = 0; i < 20; ++i) {
      const double v = (theta + std::sin(theta) - c) / (1 + std::cos(theta));
      theta -= v;
      if (!(std::fabs(v) >= 1e-7)) break;
    }
    const double h = theta / 2;
    return XY{0.85 * lam * std::cos(h), std::sin(h) * (h >= 0 ? 1.75859 : 1.93052)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double s = y * (y >= 0 ? 0.5686373742600607 : 0.5179951515653813);
    double theta, phi;
    if (!tolerant_asin(s, 1.000001, theta)) return outside();
    const double lam = x * 1.1764705882352942 / std::cos(theta);
    const double c = y >= 0 ? 0.3736990601468637 : 0.4102345310814193;
    if (!tolerant_asin((2 * theta + std::sin(2 * theta)) * c, 1.000001, phi)) return outside();
    return XY{lam, phi};
  }
  static kxbase::Unexpected<ProjectionError> outside() {
    return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline"));
  }
};

}  // namespace

ProjResult<ImplPtr> make_hatano(const ProjectionParams& p) { return make_world<Hatano>(p); }

}  // namespace kxprojection::projections

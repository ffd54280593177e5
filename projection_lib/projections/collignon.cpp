// Collignon (spherical, equal-area with straight meridians).
//
// Source: É. Collignon (1865), in the form of J. P. Snyder, Flattening the
// Earth (1993): x = (2/√π) λ √(1 − sin φ), y = √π (1 − √(1 − sin φ)).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Collignon {
  static constexpr bool kWrap = true;
  static double root(double phi) {
    const double w = 1 - std::sin(phi);
    return w <= 0 ? 0.0 : std::sqrt(w);
  }
  ProjResult<XY> fwd(double lam, double phi) const {
    const double e = root(std::clamp(phi, -kHalfPi, kHalfPi));
    return XY{1.1283791670955126 * lam * e, 1.772453850905516 * (1 - e)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double t = y / 1.772453850905516 - 1, s = 1 - t * t;
    double phi;
    if (std::fabs(s) < 1) {
      phi = std::asin(s);
    } else if (std::fabs(s) > 1.0000001) {
      return kxbase::Err(ProjectionError::out_of_bounds("coordinate outside Collignon inverse domain"));
    } else {
      phi = s > 0 ? kHalfPi : -kHalfPi;
    }
    const double e = root(phi);
    return XY{e == 0 ? 0.0 : x / (1.1283791670955126 * e), phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_collignon(const ProjectionParams& p) { return make_world<Collignon>(p); }

}  // namespace kxprojection::projections

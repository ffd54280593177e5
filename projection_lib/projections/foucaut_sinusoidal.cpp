// Foucaut sinusoidal (spherical pseudocylindrical), a blend of the
// sinusoidal (n = 1) and Lambert's cylindrical equal-area (n = 0).
//
// Source: J. P. Snyder, Flattening the Earth (1993), and Snyder & Voxland,
// An Album of Map Projections, USGS Prof. Paper 1453 (1989):
//   x = λ cos φ / (n + (1 − n) cos φ),   y = n φ + (1 − n) sin φ,
// with n in [0, 1] (0 when absent). The inverse solves y for φ by
// Newton's method; points beyond the pole's y are refused, longitudes
// beyond the outline wrap.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct FoucautSinusoidal {
  static constexpr bool kWrap = true;
  explicit FoucautSinusoidal(double n) : n_(n), m_(1 - n) {}
  ProjResult<XY> fwd(double lam, double phi) const {
    const double c = std::cos(phi);
    return XY{lam * c / (n_ + m_ * c), n_ * phi + m_ * std::sin(phi)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double top = n_ * kHalfPi + m_;
    if (!(std::fabs(y) <= top * (1 + 1e-12))) return outside();
    double phi;
    if (n_ == 0) {
      phi = asin_clamped(y);
    } else {
      // y(φ) is monotonic with y′ = n + (1 − n) cos φ ≥ n > 0.
      phi = std::clamp(y / top * kHalfPi, -kHalfPi, kHalfPi);
      for (int i = 0; i < 50; ++i) {
        const double d = (n_ * phi + m_ * std::sin(phi) - y) / (n_ + m_ * std::cos(phi));
        phi = std::clamp(phi - d, -kHalfPi, kHalfPi);
        if (std::fabs(d) < 1e-14) break;
      }
    }
    const double c = std::cos(phi);
    const double lam = c < 1e-15 ? 0.0 : x * (n_ + m_ * c) / c;
    return XY{lam, phi};
  }
  static kxbase::Unexpected<ProjectionError> outside() {
    return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline"));
  }
  double n_, m_;
};

}  // namespace

ProjResult<ImplPtr> make_foucaut_sinusoidal(const ProjectionParams& p) {
  const double n = p.kind.n;
  if (!(n >= 0 && n <= 1)) {
    return kxbase::Err(ProjectionError::invalid_param("n", "must be in the range [0, 1]"));
  }
  return make_world<FoucautSinusoidal>(p, n);
}

}  // namespace kxprojection::projections

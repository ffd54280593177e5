// Nell and Nell–Hammer (spherical pseudocylindricals).
//
// Source: A. M. Nell (1890), in the forms of J. P. Snyder, Flattening the
// Earth (1993): Nell through θ + sin θ = 2 sin φ with
// x = λ (1 + cos θ)/2, y = θ; Nell–Hammer x = λ (1 + cos φ)/2,
// y = 2 (φ − tan(φ/2)), its inverse by Newton's method.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Nell {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double k = 2 * std::sin(phi);
    const double p2 = phi * phi;
    double theta = phi * (1.00371 + p2 * (-0.0935382 - 0.011412 * p2));
    for (int i = 0; i < 10; ++i) {
      const double v = (theta + std::sin(theta) - k) / (1 + std::cos(theta));
      theta -= v;
      if (!(std::fabs(v) >= 1e-7)) break;
    }
    return XY{0.5 * lam * (1 + std::cos(theta)), theta};
  }
  ProjResult<XY> inv(double x, double y) const {
    if (beyond_poles(0.5 * (y + std::sin(y)))) return outside_outline();
    return XY{2 * x / (1 + std::cos(y)), asin_clamped(0.5 * (y + std::sin(y)))};
  }
};

struct NellHammer {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    return XY{0.5 * lam * (1 + std::cos(phi)), 2 * (phi - std::tan(phi / 2))};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double p = y / 2;
    double theta = p;
    for (int i = 0; i < 9; ++i) {
      const double c = std::cos(theta / 2);
      const double v = (theta - std::tan(theta / 2) - p) / (1 - 0.5 / (c * c));
      theta -= v;
      if (std::fabs(v) < 1e-7) return XY{2 * x / (1 + std::cos(theta)), theta};
    }
    return XY{2 * x, p < 0 ? -kHalfPi : kHalfPi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_nell(const ProjectionParams& p) { return make_world<Nell>(p); }
ProjResult<ImplPtr> make_nell_hammer(const ProjectionParams& p) { return make_world<NellHammer>(p); }

}  // namespace kxprojection::projections

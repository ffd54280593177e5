// Compact Miller (spherical cylindrical).
//
// Source: B. Jenny, B. Šavrič and T. Patterson, "A compromise aspect-adaptive
// cylindrical projection for world maps", International Journal of
// Geographical Information Science 29 (2015) 935-952: x = λ,
// y = φ (0.9902 + φ² (0.1604 − 0.03054 φ²)).
// The inverse solves y(φ), which rises on [−π/2, π/2], by Newton's method
// from y / 0.9902.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct CompactMiller {
  static constexpr bool kWrap = true;
  static constexpr double kK1 = 0.9902, kK2 = 0.1604, kK3 = -0.03054;
  static double y_of(double phi) {
    const double p2 = phi * phi;
    return phi * (kK1 + p2 * (kK2 + kK3 * p2));
  }
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    return XY{lam, y_of(phi)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double y_max = y_of(kHalfPi);
    if (!(std::fabs(y) <= y_max * (1 + 1e-12))) {
      return kxbase::Err(ProjectionError::out_of_bounds("point beyond the poles of the compact Miller"));
    }
    double phi = std::clamp(y / kK1, -kHalfPi, kHalfPi);
    for (int i = 0; i < 60; ++i) {
      const double p2 = phi * phi;
      const double v = (y_of(phi) - y) / (kK1 + p2 * (3 * kK2 + 5 * kK3 * p2));
      phi = std::clamp(phi - v, -kHalfPi, kHalfPi);
      if (!(std::fabs(v) >= 1e-15)) break;
    }
    return XY{x, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_compact_miller(const ProjectionParams& p) { return make_world<CompactMiller>(p); }

}  // namespace kxprojection::projections

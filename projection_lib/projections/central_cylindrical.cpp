// Central cylindrical, transverse central cylindrical and compact Miller
// (spherical cylindricals).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Prof.
// Paper 1395 (1987), and Snyder & Voxland's Album (1989):
//   central         x = λ, y = tan φ (inverse φ = atan y)
//   transverse      B = cos φ sin λ, x = B / √(1 − B²), y = atan2(tan φ, cos λ)
//                   (forward only; B = ±1 lies at infinity)
// Compact Miller: B. Jenny, B. Šavrič and T. Patterson, "A compromise
// aspect-adaptive cylindrical projection for world maps", IJGIS 29 (2015):
//   x = λ, y = φ (K1 + φ² (K2 + K3 φ²)), K = 0.9902, 0.1604, −0.03054,
// inverted by Newton's method.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct CentralCylindrical {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (std::fabs(std::fabs(phi) - kHalfPi) < 1e-10) {
      return kxbase::Err(ProjectionError::singular_point("central cylindrical: a pole lies at infinity"));
    }
    return XY{lam, std::tan(phi)};
  }
  ProjResult<XY> inv(double x, double y) const { return XY{x, std::atan(y)}; }
};

struct TransverseCentralCylindrical {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double b = std::cos(phi) * std::sin(lam);
    const double w = 1 - b * b;
    if (w < 1e-10) {
      return kxbase::Err(
          ProjectionError::singular_point("transverse central cylindrical: the point lies at infinity"));
    }
    return XY{b / std::sqrt(w), std::atan2(std::tan(phi), std::cos(lam))};
  }
  ProjResult<XY> inv(double, double) const {
    return kxbase::Err(ProjectionError::unsupported_projection("transverse central cylindrical has no inverse"));
  }
};

struct CompactMiller {
  static constexpr bool kWrap = true;
  static constexpr double k1 = 0.9902, k2 = 0.1604, k3 = -0.03054;
  static double y_of(double phi) {
    const double p2 = phi * phi;
    return phi * (k1 + p2 * (k2 + k3 * p2));
  }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam, y_of(phi)}; }
  ProjResult<XY> inv(double x, double y) const {
    if (!(std::fabs(y) <= y_of(kHalfPi) * (1 + 1e-12))) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline"));
    }
    double phi = y / k1;
    for (int i = 0; i < 100; ++i) {
      const double p2 = phi * phi;
      const double d = (y_of(phi) - y) / (k1 + p2 * (3 * k2 + 5 * k3 * p2));
      phi -= d;
      if (std::fabs(d) < 1e-14) break;
    }
    return XY{x, std::clamp(phi, -kHalfPi, kHalfPi)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_central_cylindrical(const ProjectionParams& p) { return make_world<CentralCylindrical>(p); }
ProjResult<ImplPtr> make_transverse_central_cylindrical(const ProjectionParams& p) {
  return make_world<TransverseCentralCylindrical>(p);
}
ProjResult<ImplPtr> make_compact_miller(const ProjectionParams& p) { return make_world<CompactMiller>(p); }

}  // namespace kxprojection::projections

// Forward-only world projections of closed form (spherical): Wagner VII
// (Hammer–Wagner), Larrivée and Laskowski's tri-optimal.
//
// Sources:
//   Wagner VII: K. Wagner (1941), in Snyder, Flattening the Earth (1993):
//     s = 0.90631 sin φ, c0 = √(1 − s²), c1 = √(2 / (1 + c0 cos(λ/3))),
//     x = 2.66723 c0 c1 sin(λ/3), y = 1.24104 s c1.
//   Larrivée: L. Larrivée (1988): x = λ (1 + √cos φ) / 2,
//     y = φ / (cos(φ/2) cos(λ/6)).
//   Laskowski: P. Laskowski, "The traditional and modern look at Tissot's
//     indicatrix", Cartography and GIS 24 (1997), the polynomial
//     x = λ (a10 + φ² (a12 + a14 φ²) + a32 λ² φ²),
//     y = φ (b01 + λ² (b21 + b23 φ² + b41 λ²) + φ² (b03 + b05 φ²)).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

kxbase::Unexpected<ProjectionError> no_inverse(const char* name) {
  return kxbase::Err(ProjectionError::unsupported_projection(std::string(name) + " has no inverse"));
}

struct WagnerVII {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double s = 0.90630778703664996 * std::sin(phi);
    const double c0 = std::sqrt(1 - s * s);
    const double c1 = std::sqrt(2 / (1 + c0 * std::cos(lam / 3)));
    return XY{2.66723 * c0 * c1 * std::sin(lam / 3), 1.24104 * s * c1};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Wagner VII"); }
};

struct Larrivee {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    return XY{0.5 * lam * (1 + std::sqrt(std::max(0.0, std::cos(phi)))),
              phi / (std::cos(phi / 2) * std::cos(lam / 6))};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Larrivee"); }
};

struct Laskowski {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    constexpr double a10 = 0.975534, a12 = -0.119161, a32 = -0.0143059, a14 = -0.0547009;
    constexpr double b01 = 1.00384, b21 = 0.0802894, b03 = 0.0998909, b41 = 0.000199025, b23 = -0.02855,
                     b05 = -0.0491032;
    const double l2 = lam * lam, p2 = phi * phi;
    return XY{lam * (a10 + p2 * (a12 + l2 * a32 + p2 * a14)),
              phi * (b01 + l2 * (b21 + p2 * b23 + l2 * b41) + p2 * (b03 + p2 * b05))};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Laskowski"); }
};

}  // namespace

ProjResult<ImplPtr> make_wagner_vii(const ProjectionParams& p) { return make_world<WagnerVII>(p); }
ProjResult<ImplPtr> make_larrivee(const ProjectionParams& p) { return make_world<Larrivee>(p); }
ProjResult<ImplPtr> make_laskowski(const ProjectionParams& p) { return make_world<Laskowski>(p); }

}  // namespace kxprojection::projections

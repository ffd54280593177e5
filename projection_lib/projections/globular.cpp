// Globular projections of the hemisphere with circular-arc meridians
// (spherical, forward only): Apian globular I, Bacon globular, the
// Ortelius oval and the Nicolosi globular.
//
// Source: Snyder & Voxland, An Album of Map Projections, USGS Prof. Paper
// 1453 (1989), and J. P. Snyder, Flattening the Earth (1993). The central
// hemisphere is a circle of radius π/2; each meridian is the circular arc
// through both poles and the equator point x = λ, i.e. the circle centred
// on the equator at c = (λ² − π²/4) / 2λ. Parallels are straight:
//   Apian I, Ortelius   y = φ
//   Bacon               y = (π/2) sin φ
// Beyond ±90° the Ortelius oval continues with half circles shifted
// outwards: x = ±(|λ| − π/2 + √(π²/4 − φ²)).
// Nicolosi (Snyder, Working Manual p. 252 / Album): parallels are circular
// arcs too, b = π/2λ − 2λ/π, c = 2φ/π, d = (1 − c²)/(sin φ − c),
//   M = (b sin φ / d − b/2) / (1 + b²/d²), N = (d² sin φ / b² + d/2) / (1 + d²/b²),
//   x = (π/2)(M ± √(M² + cos² φ / (1 + b²/d²))),
//   y = (π/2)(N ∓ √(N² − (d² sin² φ / b² + d sin φ − 1) / (1 + d²/b²))),
// the upper signs for λ ≥ 0 and φ ≥ 0, with the central meridian, the
// equator, the bounding circle and the poles taken apart. None of them
// has an inverse.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

// x of the meridian arc through (λ, 0) and the poles at height y.
double meridian_arc_x(double lam, double y) {
  if (std::fabs(lam) < 1e-15) return 0.0;
  const double c = (lam * lam - kHalfPi * kHalfPi) / (2 * lam);
  const double r = std::fabs(lam - c);
  return c + std::copysign(std::sqrt(std::max(0.0, r * r - y * y)), lam);
}

kxbase::Unexpected<ProjectionError> no_inverse(const char* name) {
  return kxbase::Err(ProjectionError::unsupported_projection(std::string(name) + " has no inverse"));
}

struct ApianGlobularI {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const { return XY{meridian_arc_x(lam, phi), phi}; }
  ProjResult<XY> inv(double, double) const { return no_inverse("Apian globular I"); }
};

struct BaconGlobular {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double y = kHalfPi * std::sin(phi);
    return XY{meridian_arc_x(lam, y), y};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Bacon globular"); }
};

struct OrteliusOval {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (std::fabs(lam) <= kHalfPi) return XY{meridian_arc_x(lam, phi), phi};
    const double x = std::fabs(lam) - kHalfPi + std::sqrt(std::max(0.0, kHalfPi * kHalfPi - phi * phi));
    return XY{std::copysign(x, lam), phi};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Ortelius oval"); }
};

struct NicolosiGlobular {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    constexpr double eps = 1e-10;
    if (std::fabs(lam) < eps) return XY{0.0, phi};
    if (std::fabs(phi) < eps) return XY{lam, 0.0};
    if (std::fabs(std::fabs(lam) - kHalfPi) < eps) return XY{lam * std::cos(phi), kHalfPi * std::sin(phi)};
    if (std::fabs(std::fabs(phi) - kHalfPi) < eps) return XY{0.0, phi};
    const double b = kHalfPi / lam - lam / kHalfPi;
    const double c = phi / kHalfPi;
    const double sp = std::sin(phi), cp = std::cos(phi);
    const double d = (1 - c * c) / (sp - c);
    const double r = b / d, r2 = r * r;
    const double m = (b * sp / d - b / 2) / (1 + r2);
    const double n = (d * d * sp / (b * b) + d / 2) / (1 + 1 / r2);
    const double sx = std::sqrt(std::max(0.0, m * m + cp * cp / (1 + r2)));
    const double sy = std::sqrt(std::max(0.0, n * n - (sp * sp / r2 + d * sp - 1) / (1 + 1 / r2)));
    return XY{kHalfPi * (m + (lam >= 0 ? sx : -sx)), kHalfPi * (n + (phi >= 0 ? -sy : sy))};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Nicolosi globular"); }
};

}  // namespace

ProjResult<ImplPtr> make_nicolosi_globular(const ProjectionParams& p) { return make_world<NicolosiGlobular>(p); }
ProjResult<ImplPtr> make_apian_globular_i(const ProjectionParams& p) { return make_world<ApianGlobularI>(p); }
ProjResult<ImplPtr> make_bacon_globular(const ProjectionParams& p) { return make_world<BaconGlobular>(p); }
ProjResult<ImplPtr> make_ortelius_oval(const ProjectionParams& p) { return make_world<OrteliusOval>(p); }

}  // namespace kxprojection::projections

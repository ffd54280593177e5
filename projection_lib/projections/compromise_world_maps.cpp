// Compromise world maps given by their formulas alone: Denoyer
// semi-elliptical, Ginzburg VIII (TsNIIGAiK), Laskowski tri-optimal and
// Larrivée (spherical).
//
// Sources: J. P. Snyder and P. M. Voxland, An Album of Map Projections,
// USGS Professional Paper 1453 (1989), pp. 172-173 (Denoyer, in its
// approximating formula) and pp. 226-227 (Larrivée); L. M. Bugayevskiy and
// J. P. Snyder, Map Projections: A Reference Manual (1995), p. 225
// (Ginzburg VIII); P. H. Laskowski, "The distortion spectrum",
// Cartographica 34 (1997) 3-18 (tri-optimal coefficients).
//
//   Denoyer:   x = λ cos((0.95 − |λ|/12 + |λ|³/600)(0.9 φ + 0.03 φ⁵)), y = φ
//   Ginzburg:  x = λ (1 − 0.162388 φ²)(0.87 − 0.000952426 λ⁴), y = φ (1 + φ²/12)
//   Laskowski: x = λ (0.975534 + φ² (−0.119161 − 0.0143059 λ² − 0.0547009 φ²)),
//              y = φ (1.00384 + λ² (0.0802894 − 0.02855 φ² + 0.000199025 λ²)
//                   + φ² (0.0998909 − 0.0491032 φ²))
//   Larrivée:  x = λ (1 + √cos φ)/2, y = φ / (cos(φ/2) cos(λ/6))
// None has a published inverse: Ginzburg's separates into two monotonic
// polynomials (Newton on each), the others are solved by Newton's method
// on the forward (Denoyer's on its longitude alone, as y = φ).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

auto outside() { return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline")); }

struct Denoyer {
  static constexpr bool kWrap = true;
  static double factor(double lam, double phi) {
    const double a = std::fabs(lam), p2 = phi * phi;
    return std::cos((0.95 + a * (-1.0 / 12 + a * a / 600)) * (phi * (0.9 + 0.03 * p2 * p2)));
  }
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    return XY{lam * factor(lam, phi), phi};
  }
  ProjResult<XY> inv(double x, double y) const {
    if (!(std::fabs(y) <= kHalfPi * (1 + 1e-12))) return outside();
    const double phi = std::clamp(y, -kHalfPi, kHalfPi);
    // x(λ) = λ cos(g(|λ|) h(φ)) rises on [0, π] away from the poles:
    // Newton with a numerical slope, bounded to the map. Close to a pole
    // the formula folds the outer meridians back over the inner ones;
    // there a point with no rising root is refused.
    double lam = std::clamp(x, -kPi, kPi);
    for (int i = 0; i < 60; ++i) {
      const double f = lam * factor(lam, phi) - x;
      if (std::fabs(f) < 1e-15) return XY{lam, phi};
      const double h = 1e-7;
      const double slope = ((lam + h) * factor(lam + h, phi) - (lam - h) * factor(lam - h, phi)) / (2 * h);
      if (!(slope > 1e-6)) break;
      lam = std::clamp(lam - f / slope, -kPi, kPi);
    }
    if (std::fabs(lam * factor(lam, phi) - x) < 1e-12) return XY{lam, phi};
    return outside();
  }
};

struct GinzburgVIII {
  static constexpr bool kWrap = true;
  static constexpr double kCl = 0.000952426, kCp = 0.162388;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double t = phi * phi, l2 = lam * lam;
    return XY{lam * (1 - kCp * t) * (0.87 - kCl * l2 * l2), phi * (1 + t / 12)};
  }
  ProjResult<XY> inv(double x, double y) const {
    // y = φ + φ³/12 rises everywhere.
    double phi = y;
    for (int i = 0; i < 60; ++i) {
      const double v = (phi + phi * phi * phi / 12 - y) / (1 + phi * phi / 4);
      phi -= v;
      if (!(std::fabs(v) >= 1e-15)) break;
    }
    if (!(std::fabs(phi) <= kHalfPi * (1 + 1e-12))) return outside();
    phi = std::clamp(phi, -kHalfPi, kHalfPi);
    // x = c λ (0.87 − Cl λ⁴) with c = 1 − Cp φ² > 0 rises on |λ| ≤ π.
    const double c = 1 - kCp * phi * phi;
    const double target = x / c;
    double lam = std::clamp(target / 0.87, -kPi, kPi);
    for (int i = 0; i < 60; ++i) {
      const double l4 = lam * lam * lam * lam;
      const double v = (lam * (0.87 - kCl * l4) - target) / (0.87 - 5 * kCl * l4);
      lam = std::clamp(lam - v, -kPi, kPi);
      if (!(std::fabs(v) >= 1e-15)) break;
    }
    const double l4 = lam * lam * lam * lam;
    if (std::fabs(c * lam * (0.87 - kCl * l4) - x) > 1e-12) return outside();
    return XY{lam, phi};
  }
};

struct Laskowski {
  static constexpr bool kWrap = true;
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    const double l2 = lam * lam, p2 = phi * phi;
    return XY{lam * (0.975534 + p2 * (-0.119161 + l2 * -0.0143059 + p2 * -0.0547009)),
              phi * (1.00384 + l2 * (0.0802894 + p2 * -0.02855 + l2 * 0.000199025) +
                     p2 * (0.0998909 + p2 * -0.0491032))};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    return newton_inverse(normalized_forward, x, y, std::clamp(x, -kPi, kPi), std::clamp(y, -kHalfPi, kHalfPi), 60);
  }
};

struct Larrivee {
  static constexpr bool kWrap = true;
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    return XY{0.5 * lam * (1 + std::sqrt(std::cos(phi))), phi / (std::cos(0.5 * phi) * std::cos(lam / 6))};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    // Start on the central meridian's latitude and the equator's longitude.
    double phi = std::clamp(y, -kHalfPi, kHalfPi);
    for (int i = 0; i < 30; ++i) {
      const double v = (phi / std::cos(0.5 * phi) - y) /
                       ((std::cos(0.5 * phi) + 0.5 * phi * std::sin(0.5 * phi)) / (std::cos(0.5 * phi) * std::cos(0.5 * phi)));
      phi = std::clamp(phi - v, -kHalfPi, kHalfPi);
      if (!(std::fabs(v) >= 1e-12)) break;
    }
    return newton_inverse(normalized_forward, x, y, std::clamp(x, -kPi, kPi), std::clamp(phi, -kHalfPi, kHalfPi), 60);
  }
};

}  // namespace

ProjResult<ImplPtr> make_denoyer(const ProjectionParams& p) { return make_world<Denoyer>(p); }
ProjResult<ImplPtr> make_ginzburg_viii(const ProjectionParams& p) { return make_world<GinzburgVIII>(p); }
ProjResult<ImplPtr> make_laskowski(const ProjectionParams& p) { return make_world<Laskowski>(p); }
ProjResult<ImplPtr> make_larrivee(const ProjectionParams& p) { return make_world<Larrivee>(p); }

}  // namespace kxprojection::projections

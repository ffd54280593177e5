// Winkel I and Winkel II (spherical), on the standard parallel of the kind
// (50.467° when it carries none).
//
// Source: O. Winkel, "Neue Gradnetzkombinationen", Petermanns Mitteilungen
// 67 (1921) 248–252, in the forms of J. P. Snyder, Flattening the Earth
// (1993): Winkel I averages the sinusoidal and the equirectangular;
// Winkel II averages the equirectangular and the Mollweide, whose auxiliary
// angle is solved by Newton's method (its inverse by Newton's method on y).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr double kCosPhi1 = 0.6365225386063916;  // cos 50.467°

double cos_phi1(const ProjectionParams& p) { return p.kind.lat_ts ? std::cos(to_rad(*p.kind.lat_ts)) : kCosPhi1; }

struct WinkelI {
  static constexpr bool kWrap = true;
  double cos_phi1 = kCosPhi1;
  ProjResult<XY> fwd(double lam, double phi) const { return XY{(lam / 2) * (std::cos(phi) + cos_phi1), phi}; }
  ProjResult<XY> inv(double x, double y) const {
    const double f = std::cos(y) + cos_phi1;
    return XY{std::fabs(f) < 2.220446049250313e-16 ? 0.0 : 2 * x / f, y};
  }
};

struct WinkelII {
  static constexpr bool kWrap = true;
  double cos_phi1 = kCosPhi1;
  // Half the Mollweide auxiliary angle: θ + sin θ = π sin φ, returns θ/2.
  static double solve_phi_aux(double phi) {
    const double k = kPi * std::sin(phi);
    double theta = 1.8 * phi;
    for (int i = 0; i < 20; ++i) {
      const double v = (theta + std::sin(theta) - k) / (1 + std::cos(theta));
      theta -= v;
      if (std::fabs(v) < 1e-7) return theta / 2;
    }
    return theta < 0 ? -kHalfPi : kHalfPi;
  }
  static double fy(double phi, double psi) { return kQuarterPi * (2 * phi / kPi + std::sin(psi)); }
  ProjResult<XY> fwd(double lam, double phi) const {
    const double psi = solve_phi_aux(phi);
    return XY{(lam / 2) * (std::cos(psi) + cos_phi1), fy(phi, psi)};
  }
  ProjResult<XY> inv(double x, double y) const {
    // The poles are at y = ±π/2; PROJ's slack there is about 1e-9.
    if (beyond_poles(y / kHalfPi, 5e-10)) return outside_outline();
    double phi = std::clamp(y, -kHalfPi, kHalfPi);
    double psi = solve_phi_aux(phi);
    for (int i = 0; i < 20; ++i) {
      const double f = fy(phi, psi) - y;
      if (std::fabs(f) < 1e-10) break;
      const double hi = std::min(phi + 1e-8, kHalfPi), lo = std::max(phi - 1e-8, -kHalfPi);
      const double slope = (fy(hi, solve_phi_aux(hi)) - fy(lo, solve_phi_aux(lo))) / 2e-8;
      if (std::fabs(slope) < 1e-14) break;
      phi = std::clamp(phi - f / slope, -kHalfPi, kHalfPi);
      psi = solve_phi_aux(phi);
    }
    const double f = 0.5 * (std::cos(psi) + cos_phi1);
    const double lam = std::fabs(f) < 1e-14 ? 0.0 : x / f;
    if (beyond_edge_meridian(lam, 1e-10)) return outside_outline();
    return XY{lam, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_winkel_i(const ProjectionParams& p) { return make_world<WinkelI>(p, WinkelI{cos_phi1(p)}); }
ProjResult<ImplPtr> make_winkel_ii(const ProjectionParams& p) {
  return make_world<WinkelII>(p, WinkelII{cos_phi1(p)});
}

}  // namespace kxprojection::projections

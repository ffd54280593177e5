// Boggs eumorphic, Denoyer semi-elliptical and Ginzburg VIII (spherical
// pseudocylindricals, forward only).
//
// Sources: Snyder & Voxland, An Album of Map Projections (1989), and
// J. P. Snyder, Flattening the Earth (1993):
//   Boggs: the arithmetic mean of the sinusoidal and Mollweide y, with
//     2θ + sin 2θ = π sin φ (Newton's method),
//     x = 2.00276 λ / (sec φ + 1.11072 sec θ), y = 0.49931 (φ + √2 sin θ);
//   Denoyer: x = λ cos((0.95 − |λ|/12 + |λ|³/600)(0.9 φ + 0.03 φ⁵)), y = φ;
//   Ginzburg VIII (TsNIIGAiK, 1944): x = λ (1 − 0.162388 φ²)(0.87 − 0.000952426 λ⁴),
//     y = φ (1 + φ²/12).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

kxbase::Unexpected<ProjectionError> no_inverse(const char* name) {
  return kxbase::Err(ProjectionError::unsupported_projection(std::string(name) + " has no inverse"));
}

struct Boggs {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (std::fabs(std::fabs(phi) - kHalfPi) < 1e-12) return XY{0.0, 0.49931 * (phi + std::copysign(std::sqrt(2.0), phi))};
    // Mollweide's auxiliary angle, solved as t + sin t = π sin φ with t = 2θ.
    const double c = kPi * std::sin(phi);
    double t = phi;
    for (int i = 0; i < 50; ++i) {
      const double d = (t + std::sin(t) - c) / (1 + std::cos(t));
      t -= d;
      if (std::fabs(d) < 1e-15) break;
    }
    const double theta = t / 2;
    return XY{2.00276 * lam / (1 / std::cos(phi) + 1.11072 / std::cos(theta)),
              0.49931 * (phi + std::sqrt(2.0) * std::sin(theta))};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Boggs eumorphic"); }
};

struct Denoyer {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double a = std::fabs(lam);
    return XY{lam * std::cos((0.95 - a / 12 + a * a * a / 600) * (0.9 * phi + 0.03 * std::pow(phi, 5))), phi};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Denoyer semi-elliptical"); }
};

struct GinzburgVIII {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double l2 = lam * lam, p2 = phi * phi;
    return XY{lam * (1 - 0.162388 * p2) * (0.87 - 0.000952426 * l2 * l2), phi * (1 + p2 / 12)};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Ginzburg VIII"); }
};

}  // namespace

ProjResult<ImplPtr> make_boggs(const ProjectionParams& p) { return make_world<Boggs>(p); }
ProjResult<ImplPtr> make_denoyer(const ProjectionParams& p) { return make_world<Denoyer>(p); }
ProjResult<ImplPtr> make_ginzburg_viii(const ProjectionParams& p) { return make_world<GinzburgVIII>(p); }

}  // namespace kxprojection::projections

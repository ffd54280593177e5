// McBryde–Thomas flat-pole sine (No. 2), Urmaev flat-polar sinusoidal and
// Urmaev V (spherical pseudocylindricals).
//
// Sources: F. W. McBryde and P. D. Thomas, Equal-area projections for
// world statistical maps, USC&GS Special Publication 245 (1949), and
// J. P. Snyder, Flattening the Earth (1993):
//   McBryde–Thomas No. 2: sin θ + 0.45503 sin(θ/1.36509) = 1.41546 sin φ
//     (Newton's method), x = 0.22248 λ (1 + 3 cos θ / cos(θ/1.36509)),
//     y = 1.44492 sin(θ/1.36509); closed-form inverse.
//   Urmaev flat-polar sinusoidal: sin ψ = n sin φ,
//     x = 0.8773826753 λ cos ψ, y = 1.139753528477 ψ / n; closed-form
//     inverse, points with |sin ψ / n| > 1 lying off the map.
//   Urmaev V: sin ψ = n sin φ, m = cos α / √(1 − n² sin² α),
//     x = m λ cos ψ, y = ψ (1 + q ψ² / 3) / (m n); forward only.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

kxbase::Unexpected<ProjectionError> outside() {
  return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline"));
}

struct McBrydeThomasFlatPoleSineII {
  static constexpr bool kWrap = true;
  static constexpr double c1 = 0.45503, c2 = 1.36509, c3 = 1.41546, cx = 0.22248, cy = 1.44492;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double k = c3 * std::sin(phi);
    double t = phi;
    for (int i = 0; i < 50; ++i) {
      const double d = (std::sin(t) + c1 * std::sin(t / c2) - k) / (std::cos(t) + c1 / c2 * std::cos(t / c2));
      t -= d;
      if (std::fabs(d) < 1e-14) break;
    }
    return XY{cx * lam * (1 + 3 * std::cos(t) / std::cos(t / c2)), cy * std::sin(t / c2)};
  }
  ProjResult<XY> inv(double x, double y) const {
    double s;
    if (!tolerant_asin(y / cy, 1.000001, s)) return outside();
    const double t = c2 * s;
    double phi;
    if (!tolerant_asin((c1 * std::sin(t / c2) + std::sin(t)) / c3, 1.000001, phi)) return outside();
    return XY{x / (cx * (1 + 3 * std::cos(t) / std::cos(t / c2))), phi};
  }
};

struct UrmaevFlatPolarSinusoidal {
  static constexpr bool kWrap = true;
  static constexpr double cx = 0.8773826753, cy = 1.139753528477;
  explicit UrmaevFlatPolarSinusoidal(double n) : n_(n) {}
  ProjResult<XY> fwd(double lam, double phi) const {
    const double psi = asin_clamped(n_ * std::sin(phi));
    return XY{cx * lam * std::cos(psi), cy / n_ * psi};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double psi = y * n_ / cy;
    double phi;
    if (!tolerant_asin(std::sin(psi) / n_, 1.000001, phi)) return outside();
    return XY{x / (cx * std::cos(psi)), phi};
  }
  double n_;
};

struct UrmaevV {
  static constexpr bool kWrap = true;
  UrmaevV(double n, double q, double alpha) : n_(n), q3_(q / 3) {
    const double s = n * std::sin(alpha);
    m_ = std::cos(alpha) / std::sqrt(1 - s * s);
    rmn_ = 1 / (m_ * n);
  }
  ProjResult<XY> fwd(double lam, double phi) const {
    const double psi = asin_clamped(n_ * std::sin(phi));
    return XY{m_ * lam * std::cos(psi), psi * (1 + q3_ * psi * psi) * rmn_};
  }
  ProjResult<XY> inv(double, double) const {
    return kxbase::Err(ProjectionError::unsupported_projection("Urmaev V has no inverse"));
  }
  double n_, q3_, m_ = 1, rmn_ = 1;
};

}  // namespace

ProjResult<ImplPtr> make_mcbryde_thomas_flat_pole_sine_ii(const ProjectionParams& p) {
  return make_world<McBrydeThomasFlatPoleSineII>(p);
}

ProjResult<ImplPtr> make_urmaev_flat_polar_sinusoidal(const ProjectionParams& p) {
  if (!(p.kind.n > 0 && p.kind.n <= 1)) {
    return kxbase::Err(ProjectionError::invalid_param("n", "must be in the range (0, 1]"));
  }
  return make_world<UrmaevFlatPolarSinusoidal>(p, p.kind.n);
}

ProjResult<ImplPtr> make_urmaev_v(const ProjectionParams& p) {
  const double alpha = to_rad(p.kind.azimuth);
  if (!(p.kind.n > 0 && p.kind.n <= 1) || !(p.kind.n * std::sin(std::fabs(alpha)) < 1) || !std::isfinite(p.kind.q)) {
    return kxbase::Err(ProjectionError::invalid_param("n", "must be in the range (0, 1] with n sin |alpha| < 1"));
  }
  return make_world<UrmaevV>(p, p.kind.n, p.kind.q, alpha);
}

}  // namespace kxprojection::projections

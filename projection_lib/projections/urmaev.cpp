// Urmaev flat-polar sinusoidal, Urmaev V and Foucaut's sinusoidal
// (spherical pseudocylindricals with shape parameters).
//
// Sources: J. P. Snyder, Flattening the Earth (1993), pp. 206-207 (Urmaev's
// forms) and pp. 190-191 (Foucaut's sinusoidal); N. A. Urmaev, Metody
// izyskaniya novykh kartograficheskikh proektsii (Moscow, 1947).
//
// Flat-polar sinusoidal (n in (0, 1]): sin ψ = n sin φ,
//   x = 0.8773826753 λ cos ψ, y = (1.139753528477 / n) ψ.
// Urmaev V (n in (0, 1], q, α): sin ψ = n sin φ, m = cos α / √(1 − n² sin² α),
//   x = m λ cos ψ, y = ψ (1 + q ψ²/3) / (m n).
// Foucaut's sinusoidal (n in [0, 1], the blend of the sinusoidal, n = 0, and
// the cylindrical equal-area, n = 1):
//   x = λ cos φ / (n + (1 − n) cos φ), y = n φ + (1 − n) sin φ.
// The inverses are closed except for Urmaev V's cubic in ψ and Foucaut's
// y(φ), which Newton's method solves (both monotonic on the map).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

auto outside() { return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline")); }

struct UrmaevFlatPolarSinusoidal {
  static constexpr bool kWrap = true;
  static constexpr double kCx = 0.8773826753, kCy = 1.139753528477;
  double n, cy;
  explicit UrmaevFlatPolarSinusoidal(double n_) : n(n_), cy(kCy / n_) {}
  ProjResult<XY> fwd(double lam, double phi) const {
    const double psi = asin_clamped(n * std::sin(phi));
    return XY{kCx * lam * std::cos(psi), cy * psi};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double psi = y / cy;
    double phi;
    if (!(std::fabs(psi) <= kHalfPi) || !tolerant_asin(std::sin(psi) / n, 1 + 1e-12, phi)) return outside();
    return XY{x / (kCx * std::cos(psi)), phi};
  }
};

struct UrmaevV {
  static constexpr bool kWrap = true;
  double n, q3, m, rmn;
  UrmaevV(double n_, double q, double alpha) : n(n_), q3(q / 3) {
    const double t = n * std::sin(alpha);
    m = std::cos(alpha) / std::sqrt((1 - t) * (1 + t));
    rmn = 1 / (m * n);
  }
  ProjResult<XY> fwd(double lam, double phi) const {
    const double psi = asin_clamped(n * std::sin(phi));
    return XY{m * lam * std::cos(psi), psi * (1 + q3 * psi * psi) * rmn};
  }
  ProjResult<XY> inv(double x, double y) const {
    // ψ from ψ + (q/3) ψ³ = y / rmn, monotonic on |ψ| ≤ asin n unless a
    // negative q folds the map over (then the root found, if any, is
    // checked against the equation).
    const double target = y / rmn;
    const double psi_max = std::asin(n);
    double psi = std::clamp(target, -psi_max, psi_max);
    bool done = false;
    for (int i = 0; i < 60; ++i) {
      const double v = (psi + q3 * psi * psi * psi - target) / (1 + 3 * q3 * psi * psi);
      psi = std::clamp(psi - v, -psi_max, psi_max);
      if (!(std::fabs(v) >= 1e-15)) {
        done = true;
        break;
      }
    }
    if (!done) return kxbase::Err(ProjectionError::convergence_failure(60));
    if (std::fabs(psi + q3 * psi * psi * psi - target) > 1e-12 * std::max(1.0, std::fabs(target))) return outside();
    double phi;
    if (!tolerant_asin(std::sin(psi) / n, 1 + 1e-12, phi)) return outside();
    return XY{x / (m * std::cos(psi)), phi};
  }
};

struct FoucautSinusoidal {
  static constexpr bool kWrap = true;
  double n, n1;
  explicit FoucautSinusoidal(double n_) : n(n_), n1(1 - n_) {}
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double t = std::cos(phi);
    return XY{lam * t / (n + n1 * t), n * phi + n1 * std::sin(phi)};
  }
  ProjResult<XY> inv(double x, double y) const {
    // y(φ) rises from −(n π/2 + 1 − n) to its negative; dy/dφ = n + (1 − n) cos φ.
    const double y_max = n * kHalfPi + n1;
    if (!(std::fabs(y) <= y_max * (1 + 1e-12))) return outside();
    double phi;
    if (n == 0) {
      phi = asin_clamped(y);
    } else {
      phi = std::clamp(y / y_max * kHalfPi, -kHalfPi, kHalfPi);
      for (int i = 0; i < 60; ++i) {
        const double v = (n * phi + n1 * std::sin(phi) - y) / (n + n1 * std::cos(phi));
        phi = std::clamp(phi - v, -kHalfPi, kHalfPi);
        if (!(std::fabs(v) >= 1e-15)) break;
      }
    }
    const double c = std::cos(phi);
    if (c < 1e-15) return XY{0.0, phi};
    return XY{x * (n + n1 * c) / c, phi};
  }
};

ProjResult<void> check_n(double n, bool zero_allowed) {
  if (!(zero_allowed ? n >= 0 : n > 0) || !(n <= 1)) {
    return kxbase::Err(ProjectionError::invalid_param("n", zero_allowed ? "must be in [0, 1]" : "must be in (0, 1]"));
  }
  return {};
}

}  // namespace

ProjResult<ImplPtr> make_urmaev_flat_polar_sinusoidal(const ProjectionParams& p) {
  KX_RETURN_IF_ERROR(check_n(p.kind.n, false));
  return make_world<UrmaevFlatPolarSinusoidal>(p, p.kind.n);
}

ProjResult<ImplPtr> make_urmaev_v(const ProjectionParams& p) {
  KX_RETURN_IF_ERROR(check_n(p.kind.n, false));
  const double alpha = to_rad(p.kind.azimuth);
  if (!(std::fabs(std::cos(alpha)) > 1e-10)) {
    return kxbase::Err(ProjectionError::invalid_param("alpha", "must not be a right angle"));
  }
  return make_world<UrmaevV>(p, p.kind.n, p.kind.q, alpha);
}

ProjResult<ImplPtr> make_foucaut_sinusoidal(const ProjectionParams& p) {
  KX_RETURN_IF_ERROR(check_n(p.kind.n, true));
  return make_world<FoucautSinusoidal>(p, p.kind.n);
}

}  // namespace kxprojection::projections

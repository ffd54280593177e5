// Wagner I to VI (spherical pseudocylindricals).
//
// Source: K. Wagner, Kartographische Netzentwürfe (Leipzig, 1949), in the
// forms of J. P. Snyder, Flattening the Earth (1993):
// I (Kavrayskiy VI) and II through θ = asin(k sin φ); III with
// x = λ cos(2φ/3); IV and V through u + sin u = c sin φ (Newton's method);
// VI with x = λ √(1 − 3(φ/π)²), both coordinates scaled by 0.94745 as
// Wagner gives it (the unscaled form is Kavrayskiy VII's shape, a sixth
// larger than the Wagner VI every other implementation draws).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct WagnerI {
  static constexpr bool kWrap = true;
  double cy = 1.3160740129520434;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double theta = asin_clamped(0.8660254037844386 * std::sin(phi));
    return XY{0.8773826753 * lam * std::cos(theta), cy * theta};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double theta = y / cy;
    return XY{x / (0.8773826753 * std::cos(theta)), asin_clamped(std::sin(theta) / 0.8660254037844386)};
  }
};

struct WagnerII {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double theta = asin_clamped(0.88022 * std::sin(0.8855 * phi));
    return XY{0.92483 * lam * std::cos(theta), 1.38725 * theta};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double theta = y / 1.38725;
    return XY{x / (0.92483 * std::cos(theta)), asin_clamped(std::sin(theta) / 0.88022) / 0.8855};
  }
};

// Wagner III on its true-scale parallel φts: x = λ cos φts / cos(2φts/3)
// · cos(2φ/3), y = φ.
struct WagnerIII {
  static constexpr bool kWrap = true;
  double cx = 1.0;
  explicit WagnerIII(double lat_ts_rad)
      : cx(std::cos(lat_ts_rad) / std::cos(0.6666666666666666 * lat_ts_rad)) {}
  ProjResult<XY> fwd(double lam, double phi) const {
    return XY{cx * lam * std::cos(0.6666666666666666 * phi), phi};
  }
  ProjResult<XY> inv(double x, double y) const {
    return XY{x / (std::cos(0.6666666666666666 * y) * cx), y};
  }
};

// Wagner IV and V: u + sin u = cp sin φ with u = 2θ. Their cp is below π,
// so the poles are lines (θ < π/2 there) and Newton's method converges at
// the pole as anywhere else.
struct WagnerIVShape {
  static constexpr bool kWrap = true;
  double cx, cy, cp;
  const char* domain_text;
  ProjResult<XY> fwd(double lam, double phi) const {
    phi = std::clamp(phi, -kHalfPi, kHalfPi);
    const double k = cp * std::sin(phi);
    double u = phi;
    for (int i = 0; i < 30; ++i) {
      const double v = (std::sin(u) + u - k) / (std::cos(u) + 1);
      u -= v;
      if (!(std::fabs(v) >= 1e-7)) break;
    }
    const double theta = u / 2;
    return XY{cx * lam * std::cos(theta), cy * std::sin(theta)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double theta = asin_clamped(y / cy);
    if (std::fabs(std::cos(theta)) < 1e-15) return kxbase::Err(ProjectionError::out_of_bounds(domain_text));
    const double lam = x / (std::cos(theta) * cx);
    if (!(std::fabs(lam) < kPi)) return kxbase::Err(ProjectionError::out_of_bounds(domain_text));
    return XY{lam, asin_clamped((2 * theta + std::sin(2 * theta)) / cp)};
  }
};

struct WagnerVI {
  static constexpr bool kWrap = true;
  static constexpr double kScale = 0.94745;
  static double f(double phi) {
    const double t = phi / kPi;
    return std::sqrt(std::max(0.0, 1 - 3 * t * t));
  }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{kScale * lam * f(phi), kScale * phi}; }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = y / kScale;
    const double g = f(phi);
    return XY{g < 1e-15 ? 0.0 : x / (kScale * g), phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_wagner_i(const ProjectionParams& p) { return make_world<WagnerI>(p); }
ProjResult<ImplPtr> make_wagner_ii(const ProjectionParams& p) { return make_world<WagnerII>(p); }
ProjResult<ImplPtr> make_wagner_iii(const ProjectionParams& p) {
  return make_world<WagnerIII>(p, WagnerIII(to_rad(p.kind.lat_ts.value_or(0.0))));
}
ProjResult<ImplPtr> make_wagner_iv(const ProjectionParams& p) {
  return make_world<WagnerIVShape>(p, WagnerIVShape{0.8630951398862577, 1.5654814159993378, 2.960420506177634,
                                                    "coordinate outside Wagner IV inverse domain"});
}
ProjResult<ImplPtr> make_wagner_v(const ProjectionParams& p) {
  return make_world<WagnerIVShape>(p, WagnerIVShape{0.90977, 1.65014, 3.00896,
                                                    "coordinate outside Wagner V inverse domain"});
}
ProjResult<ImplPtr> make_wagner_vi(const ProjectionParams& p) { return make_world<WagnerVI>(p); }

}  // namespace kxprojection::projections

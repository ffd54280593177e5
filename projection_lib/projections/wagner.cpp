// Wagner I to VI (spherical pseudocylindricals) and Wagner VII (the
// Hammer–Wagner, a modified azimuthal).
//
// Source: K. Wagner, Kartographische Netzentwürfe (Leipzig, 1949), in the
// forms of J. P. Snyder, Flattening the Earth (1993):
// I (Kavrayskiy VI) and II through θ = asin(k sin φ); III with
// x = λ cos(2φ/3); IV and V through u + sin u = c sin φ (Newton's method);
// VI with x = λ √(1 − 3(φ/π)²), both coordinates scaled by 0.94745 as
// Wagner gives it (the unscaled form is Kavrayskiy VII's shape, a sixth
// larger than the Wagner VI every other implementation draws).
// VII: J. P. Snyder and P. M. Voxland, An Album of Map Projections, USGS
// Professional Paper 1453 (1989), p. 236: the equatorial Lambert azimuthal
// of (λ/3, θ) with sin θ = sin 65° sin φ, stretched to 2.66723 and 1.24104;
// its inverse is the azimuthal's closed inverse, undone the same way.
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
    if (beyond_poles(theta / 1.0471975511965976)) return outside_outline();  // θ reaches π/3 at the poles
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
    if (beyond_poles((2 * theta + std::sin(2 * theta)) / cp)) return outside_outline();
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

struct WagnerVII {
  static constexpr bool kWrap = true;
  static constexpr double kSin65 = 0.90630778703664996;
  static constexpr double kCx = 2.66723, kCy = 1.24104;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double s = kSin65 * std::sin(phi);
    const double c = std::sqrt((1 - s) * (1 + s));
    const double l3 = lam / 3;
    const double d = 1 / std::sqrt(0.5 * (1 + c * std::cos(l3)));
    return XY{kCx * c * std::sin(l3) * d, kCy * s * d};
  }
  ProjResult<XY> inv(double x, double y) const {
    // (2X, 2Y) is the unit Lambert azimuthal of (λ/3, θ).
    const double ex = x / kCx * 0.5, ey = y / kCy * 0.5;
    const double rho = std::hypot(ex, ey);
    if (!(rho <= 1 + 1e-12)) return kxbase::Err(ProjectionError::out_of_bounds("point outside the Wagner VII outline"));
    if (rho < 1e-15) return XY{0.0, 0.0};
    const double cz = 2 * asin_clamped(rho);  // angular distance from the centre
    const double sin_theta = ey * std::sin(cz) / rho;
    const double l3 = std::atan2(ex * std::sin(cz), rho * std::cos(cz));
    double phi;
    if (!tolerant_asin(sin_theta / kSin65, 1 + 1e-12, phi)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the Wagner VII outline"));
    }
    return XY{3 * l3, phi};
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
ProjResult<ImplPtr> make_wagner_vii(const ProjectionParams& p) { return make_world<WagnerVII>(p); }

}  // namespace kxprojection::projections

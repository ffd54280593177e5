// Putniņš pseudocylindricals P1, P2, P3, P3′, P4′, P5, P5′, P6, P6′ and
// Werenskiold I (P4′ rescaled), spherical.
//
// Source: R. Putniņš, "Jaunas projekcijas pasaules kartēm", Geografiski
// Raksti 3 (1934) 180–209, in the forms of J. P. Snyder, Flattening the
// Earth (1993), and J. P. Snyder and P. M. Voxland, An Album of
// Map Projections, USGS Professional Paper 1453 (1989): closed forms for
// P1, P3, P3′, P4′, P5, P5′; P2, P6 and P6′ through an auxiliary angle solved
// by Newton's method.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

// P1, P3, P3′, P5, P5′: x′ = λ·f(φ), y′ = cy·φ.
template <int Kind>
struct PutninsDirect {
  static constexpr bool kWrap = true;
  static double cy() {
    if constexpr (Kind == 1) return 0.94745;
    if constexpr (Kind == 3 || Kind == 4) return 0.79788456;
    return 1.01346;
  }
  static double f(double phi) {
    const double p2 = phi * phi;
    if constexpr (Kind == 1) return 1.8949 * (std::sqrt(1 - 0.3039635509270133 * p2) - 0.5);
    if constexpr (Kind == 3) return 0.79788456 * (1 - 0.4052847344 * p2);
    if constexpr (Kind == 4) return 0.79788456 * (1 - 0.2026423672 * p2);  // P3′
    if constexpr (Kind == 5) return 1.01346 * (2 - std::sqrt(1 + 1.2158542 * p2));
    return 1.01346 * (1.5 - 0.5 * std::sqrt(1 + 1.2158542 * p2));  // P5′
  }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam * f(phi), cy() * phi}; }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = y / cy();
    return XY{ratio_guard(x, f(phi)), phi};
  }
};

// P4′ and Werenskiold I: θ = asin(5√2/8 sin φ), with 5√2/8 rounded to the
// nine decimals the published constants carry (like cx, cy): the exact value
// moves points by up to 5 mm from every other implementation. The inverse
// divides by the same rounded value, so that it inverts the forward exactly.
struct PutninsP4pShape {
  static constexpr bool kWrap = true;
  double cx, cy;
  const char* pole_text;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double theta = asin_clamped(0.883883476 * std::sin(phi));
    return XY{cx * lam * std::cos(theta) / std::cos(theta / 3), cy * std::sin(theta / 3)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double u = asin_clamped(y / cy);
    if (std::fabs(std::cos(u)) < 1e-15 || std::fabs(std::cos(3 * u)) < 1e-15) {
      return kxbase::Err(ProjectionError::out_of_bounds(pole_text));
    }
    // Above the pole lines, with PROJ's slack of about 1e-10.
    if (beyond_poles(y / cy, 0.0) || beyond_poles(std::sin(3 * u) / 0.883883476, 1e-10)) return outside_outline();
    const double phi = asin_clamped(std::sin(3 * u) / 0.883883476);
    return XY{x * std::cos(u) / cx / std::cos(3 * u), phi};
  }
};

struct PutninsP2 {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double p = 0.6141848493043784 * std::sin(phi);
    const double p2 = phi * phi;
    double theta = phi * (0.615709 + p2 * (0.00909953 + 0.0046292 * p2));
    bool converged = false;
    for (int i = 0; i < 10; ++i) {
      const double s = std::sin(theta), c = std::cos(theta);
      const double v = (theta + s * (c - 1) - p) / (1 + c * (c - 1) - s * s);
      theta -= v;
      if (std::fabs(v) < 1e-10) {
        converged = true;
        break;
      }
    }
    if (!converged) theta = theta < 0 ? -1.0471975511965976 : 1.0471975511965976;
    return XY{1.8949 * lam * (std::cos(theta) - 0.5), 1.71848 * std::sin(theta)};
  }
  ProjResult<XY> inv(double x, double y) const {
    if (beyond_poles(y / 1.71848)) return outside_outline();
    const double s = asin_clamped(y / 1.71848);
    const double lam = x / ((std::cos(s) - 0.5) * 1.8949);
    const double phi = asin_clamped(((std::cos(s) - 1) * std::sin(s) + s) / 0.6141848493043784);
    return XY{lam, phi};
  }
};

// P6 (a = 4, d = 2) and P6′ (a = 6, d = 3): (a − r)θ − ln(θ + r) = p sin φ.
struct PutninsP6Shape {
  static constexpr bool kWrap = true;
  double a, d, cp, cx, cy;
  bool prime;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double p = cp * std::sin(phi);
    double theta = 1.10265779 * phi, r = 1;
    bool converged = false;
    for (int i = 0; i < 10; ++i) {
      r = std::sqrt(1 + theta * theta);
      const double v = ((a - r) * theta - std::log(theta + r) - p) / (a - 2 * r);
      theta -= v;
      if (std::fabs(v) < 1e-10) {
        converged = true;
        break;
      }
    }
    double x;
    if (!converged) {
      theta = p < 0 ? -1.732050807568877 : 1.732050807568877;
      x = prime ? cx * lam : 0.0;
    } else {
      x = cx * lam * (d - std::sqrt(1 + theta * theta));
    }
    return XY{x, cy * theta};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double t = y / cy, r = std::sqrt(1 + t * t);
    // P6' refuses points above its pole lines; P6 answers them, as PROJ does.
    if (prime && beyond_poles(((a - r) * t - std::log(t + r)) / cp)) return outside_outline();
    const double phi = asin_clamped(((a - r) * t - std::log(t + r)) / cp);
    return XY{x / ((d - r) * cx), phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_putnins_p1(const ProjectionParams& p) { return make_world<PutninsDirect<1>>(p); }
ProjResult<ImplPtr> make_putnins_p3(const ProjectionParams& p) { return make_world<PutninsDirect<3>>(p); }
ProjResult<ImplPtr> make_putnins_p3p(const ProjectionParams& p) { return make_world<PutninsDirect<4>>(p); }
ProjResult<ImplPtr> make_putnins_p5(const ProjectionParams& p) { return make_world<PutninsDirect<5>>(p); }
ProjResult<ImplPtr> make_putnins_p5p(const ProjectionParams& p) { return make_world<PutninsDirect<6>>(p); }
ProjResult<ImplPtr> make_putnins_p4p(const ProjectionParams& p) {
  return make_world<PutninsP4pShape>(p, PutninsP4pShape{0.874038744, 3.883251825,
                                                        "Putnins P4' inverse undefined at pole"});
}
ProjResult<ImplPtr> make_werenskiold_i(const ProjectionParams& p) {
  return make_world<PutninsP4pShape>(p, PutninsP4pShape{1.0, 4.442882938,
                                                        "Werenskiold I inverse undefined at pole"});
}
ProjResult<ImplPtr> make_putnins_p2(const ProjectionParams& p) { return make_world<PutninsP2>(p); }
ProjResult<ImplPtr> make_putnins_p6(const ProjectionParams& p) {
  return make_world<PutninsP6Shape>(p, PutninsP6Shape{4, 2, 2.147143718212938, 1.01346, 0.9191, false});
}
ProjResult<ImplPtr> make_putnins_p6p(const ProjectionParams& p) {
  return make_world<PutninsP6Shape>(p, PutninsP6Shape{6, 3, 5.61125, 0.44329, 0.80404, true});
}

}  // namespace kxprojection::projections

// Eckert I to VI (spherical pseudocylindricals).
//
// Source: M. Eckert, "Neue Entwürfe für Erdkarten", Petermanns Mitteilungen
// 52 (1906) 97–109, in the forms of J. P. Snyder and P. M. Voxland, An Album
// of Map Projections, USGS Professional Paper 1453 (1989)
// (I, II, III, V closed; IV and VI through the auxiliary angle θ solved by
// Newton's method, Snyder, Professional Paper 1395, eqs. 32-1 to 32-5 for IV).
// Departure: the Eckert IV forward takes θ = ±π/2 at the poles directly,
// where Newton's derivative vanishes, instead of failing there.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct EckertI {
  static constexpr bool kWrap = true;
  static constexpr double kC = 0.9213177319235613;
  static double f(double phi) { return kC * (1 - std::fabs(phi) * 0.3183098861837907); }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam * f(phi), kC * phi}; }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = y / kC;
    return XY{ratio_guard(x, f(phi)), phi};
  }
};

struct EckertII {
  static constexpr bool kWrap = true;
  static constexpr double kX = 0.4606588659617807, kY = 1.4472025091165353;
  ProjResult<XY> fwd(double lam, double phi) const {
    phi = std::clamp(phi, -kHalfPi, kHalfPi);
    const double e = std::sqrt(4 - 3 * std::sin(std::fabs(phi)));
    const double y = kY * (2 - e);
    return XY{kX * lam * e, phi < 0 ? -y : y};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double s = 2 - std::fabs(y) / kY;
    const double lam = std::fabs(s) < 1e-15 ? 0.0 : x / (kX * s);
    const double w = (4 - s * s) * 0.3333333333333333;
    double phi;
    if (std::fabs(w) >= 1) {
      if (std::fabs(w) > 1.0000001) {
        return kxbase::Err(ProjectionError::out_of_bounds("coordinate outside Eckert II inverse domain"));
      }
      phi = w > 0 ? kHalfPi : -kHalfPi;
    } else {
      phi = std::asin(w);
    }
    return XY{lam, y < 0 ? -phi : phi};
  }
};

struct EckertIII {
  static constexpr bool kWrap = true;
  static double f(double phi) {
    return 0.4222382003157712 * (1 + std::sqrt(1 - 0.4052847345693511 * phi * phi));
  }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam * f(phi), 0.8444764006315424 * phi}; }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = y / 0.8444764006315424;
    return XY{ratio_guard(x, f(phi)), phi};
  }
};

struct EckertIV {
  static constexpr bool kWrap = true;
  static constexpr double kX = 0.42223820031577125, kY = 1.3265004281770023, kP = 3.5707963267948966;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    double theta;
    if (std::fabs(phi) >= kHalfPi - 1e-12) {
      theta = std::copysign(kHalfPi, phi);
    } else {
      const double k = kP * std::sin(phi);
      theta = phi;
      bool converged = false;
      for (int i = 0; i < 30; ++i) {
        const double s = std::sin(theta), c = std::cos(theta);
        const double d = 2 * c + (c * c + 1 - s * s);
        if (std::fabs(d) < 1e-14) break;
        const double v = -(2 * s + s * c + theta - k) / d;
        theta += v;
        if (std::fabs(v) < 1e-12) {
          converged = true;
          break;
        }
      }
      if (!converged) return kxbase::Err(ProjectionError::convergence_failure(30));
    }
    return XY{kX * lam * (1 + std::cos(theta)), kY * std::sin(theta)};
  }
  ProjResult<XY> inv(double x, double y) const {
    if (beyond_poles(y / kY)) return outside_outline();
    const double s = asin_clamped(y / kY);
    const double ss = std::sin(s), cs = std::cos(s);
    const double phi = asin_clamped((2 * ss + ss * cs + s) / kP);
    const double e = kX * (1 + cs);
    if (std::fabs(e) < 1e-14) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside Eckert IV inverse domain"));
    }
    const double lam = x / e;
    // The edge meridian with PROJ's slack of about 1e-10 rad.
    if (beyond_edge_meridian(lam, 1e-10)) return outside_outline();
    return XY{lam, phi};
  }
};

struct EckertV {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    return XY{0.4410127717245515 * (1 + std::cos(phi)) * lam, 0.882025543449103 * phi};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = y * 1.133754013619113;
    const double c = 1 + std::cos(phi);
    return XY{std::fabs(c) < 1e-15 ? 0.0 : x * 2.2675080272382266 / c, phi};
  }
};

struct EckertVI {
  static constexpr bool kWrap = true;
  static constexpr double kD = 2.267508027238226, kP = 2.5707963267948966;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double k = kP * std::sin(phi);
    double theta = phi;
    for (int i = 0; i < 40; ++i) {
      const double v = -(std::sin(theta) + theta - k) / (std::cos(theta) + 1);
      theta += v;
      if (!(std::fabs(v) >= 1e-13)) break;
    }
    return XY{lam * (1 + std::cos(theta)) / kD, 2 * theta / kD};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double theta = y * kD / 2;
    if (beyond_poles(theta / kHalfPi)) return outside_outline();
    const double phi = asin_clamped((theta + std::sin(theta)) / kP);
    const double c = 1 + std::cos(theta);
    return XY{std::fabs(c) < 1e-15 ? 0.0 : x * kD / c, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_eckert_i(const ProjectionParams& p) { return make_world<EckertI>(p); }
ProjResult<ImplPtr> make_eckert_ii(const ProjectionParams& p) { return make_world<EckertII>(p); }
ProjResult<ImplPtr> make_eckert_iii(const ProjectionParams& p) { return make_world<EckertIII>(p); }
ProjResult<ImplPtr> make_eckert_iv(const ProjectionParams& p) { return make_world<EckertIV>(p); }
ProjResult<ImplPtr> make_eckert_v(const ProjectionParams& p) { return make_world<EckertV>(p); }
ProjResult<ImplPtr> make_eckert_vi(const ProjectionParams& p) { return make_world<EckertVI>(p); }

}  // namespace kxprojection::projections

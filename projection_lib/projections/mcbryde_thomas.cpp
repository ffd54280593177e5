// McBryde–Thomas flat-polar parabolic, flat-polar sinusoidal, flat-pole
// sine (No. 2) and flat-polar quartic (spherical).
//
// Source: F. W. McBryde and P. D. Thomas, "Equal-area projections for world
// statistical maps", U.S. Coast and Geodetic Survey Special Publication 245
// (1949), in the forms of J. P. Snyder, Flattening the Earth (1993); the
// sinusoidal and quartic forms solve their auxiliary angle by Newton's
// method (the sinusoidal's θ/2 + sin θ = (1 + π/4) sin φ has a derivative
// of at least 0.5 on [−π/2, π/2], so it converges at the poles too). Points beyond the map outline (asin arguments beyond
// 1 + 1e-6) are refused.
// Flat-pole sine (No. 2): 0.45503 sin(θ/1.36509) + sin θ = 1.41546 sin φ,
// x = 0.22248 λ (1 + 3 cos θ / cos(θ/1.36509)), y = 1.44492 sin(θ/1.36509),
// the constants as the authors round them (J. P. Snyder and P. M. Voxland,
// An Album of Map Projections, USGS Professional Paper 1453 (1989), p. 222).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

auto outside() { return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline")); }

struct Mbtfpp {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double theta = asin_clamped(0.9525793444156804 * std::sin(phi));
    return XY{0.9258200997725514 * lam * (2 * std::cos(0.6666666666666666 * theta) - 1),
              3.401680257083045 * std::sin(theta * 0.3333333333333333)};
  }
  ProjResult<XY> inv(double x, double y) const {
    double t, phi;
    if (!tolerant_asin(y / 3.401680257083045, 1.0000001, t)) return outside();
    if (!tolerant_asin(std::sin(3 * t) / 0.9525793444156804, 1.0000001, phi)) return outside();
    return XY{x / ((2 * std::cos(0.6666666666666666 * 3 * t) - 1) * 0.9258200997725514), phi};
  }
};

// Flat-polar sinusoidal: θ/2 + sin θ = (1 + π/4) sin φ, x = A λ (0.5 + cos θ)/1.5,
// y = A θ with A = √(6/(4 + π)); equal-area, the pole a line a third of the
// equator long.
struct MbtFps {
  static constexpr bool kWrap = true;
  static constexpr double kA = 0.9165962744127514;  // √(6/(4 + π))
  static constexpr double kK = 1.7853981633974483;  // 1 + π/4
  ProjResult<XY> fwd(double lam, double phi) const {
    const double k = kK * std::sin(phi);
    double theta = phi;
    for (int i = 0; i < 30; ++i) {
      const double v = (0.5 * theta + std::sin(theta) - k) / (0.5 + std::cos(theta));
      theta -= v;
      if (!(std::fabs(v) >= 1e-14)) break;
    }
    return XY{kA * lam * (0.5 + std::cos(theta)) / 1.5, kA * theta};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double theta = y / kA;
    if (!(std::fabs(theta) <= kHalfPi + 1e-9)) return outside();
    double phi;
    if (!tolerant_asin((0.5 * theta + std::sin(theta)) / kK, 1.0000001, phi)) return outside();
    return XY{1.5 * x / (kA * (0.5 + std::cos(theta))), phi};
  }
};

struct MbtFpsII {
  static constexpr bool kWrap = true;
  static constexpr double kC1 = 0.45503, kC2 = 1.36509, kC3 = 1.41546, kCx = 0.22248, kCy = 1.44492;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double k = kC3 * std::sin(phi);
    double theta = phi;
    // The derivative C1/C2 cos(θ/C2) + cos θ stays above 0.33 on
    // [−π/2, π/2]: Newton's method converges from φ at the poles too.
    for (int i = 0; i < 30; ++i) {
      const double t = theta / kC2;
      const double v = (kC1 * std::sin(t) + std::sin(theta) - k) / (kC1 / kC2 * std::cos(t) + std::cos(theta));
      theta -= v;
      if (!(std::fabs(v) >= 1e-15)) break;
    }
    const double t = theta / kC2;
    return XY{kCx * lam * (1 + 3 * std::cos(theta) / std::cos(t)), kCy * std::sin(t)};
  }
  ProjResult<XY> inv(double x, double y) const {
    double t, phi;
    if (!tolerant_asin(y / kCy, 1.0000001, t)) return outside();
    const double theta = kC2 * t;
    if (!tolerant_asin((kC1 * std::sin(t) + std::sin(theta)) / kC3, 1.0000001, phi)) return outside();
    return XY{x / (kCx * (1 + 3 * std::cos(theta) / std::cos(t))), phi};
  }
};

struct Mbtfpq {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double c = 1.7071067811865475 * std::sin(phi);
    double theta = phi;
    for (int i = 0; i < 20; ++i) {
      const double v = (std::sin(theta / 2) + std::sin(theta) - c) / (0.5 * std::cos(theta / 2) + std::cos(theta));
      theta -= v;
      if (!(std::fabs(v) >= 1e-7)) break;
    }
    return XY{0.3124597141037825 * lam * (1 + 2 * std::cos(theta) / std::cos(theta / 2)),
              1.874758284622695 * std::sin(theta / 2)};
  }
  ProjResult<XY> inv(double x, double y) const {
    double t = y * 0.533402096794177, theta;
    if (std::fabs(t) <= 1) {
      theta = 2 * std::asin(t);
    } else if (std::fabs(t) <= 1.000001) {
      t = std::copysign(1.0, t);
      theta = std::copysign(kPi, t);
    } else {
      return outside();
    }
    const double lam = x * 3.2004125807650623 / (1 + 2 * std::cos(theta) / std::cos(theta / 2));
    double phi;
    if (!tolerant_asin((t + std::sin(theta)) * 0.585786437626905, 1.000001, phi)) return outside();
    return XY{lam, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_mbtfpp(const ProjectionParams& p) { return make_world<Mbtfpp>(p); }
ProjResult<ImplPtr> make_mbt_fps(const ProjectionParams& p) { return make_world<MbtFps>(p); }
ProjResult<ImplPtr> make_mbtfpq(const ProjectionParams& p) { return make_world<Mbtfpq>(p); }
ProjResult<ImplPtr> make_mbt_fps_ii(const ProjectionParams& p) { return make_world<MbtFpsII>(p); }

}  // namespace kxprojection::projections

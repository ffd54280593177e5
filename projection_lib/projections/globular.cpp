// The globular projections: Apian globular I, Bacon globular, Ortelius oval
// and Nicolosi globular (spherical).
//
// Source: J. P. Snyder and P. M. Voxland, An Album of Map Projections, USGS
// Professional Paper 1453 (1989), pp. 228-236; J. P. Snyder, Flattening
// the Earth (1993), pp. 14-15, 40-42.
//
// Apian, Bacon and Ortelius share their meridians: circular arcs through
// the poles (0, ±π/2) and the equator at x = λ. With f = ½((π/2)²/|λ| + |λ|)
// the arc's radius, x = |λ| − f + √(f² − y²), written here as
// |λ| − y²/(f + √(f² − y²)), which keeps its digits near the central
// meridian (the first form is 9 cm off 1e-6° from it, on the Earth).
// The parallels are straight: y = φ (Apian, Ortelius) or y = (π/2) sin φ
// (Bacon); Ortelius' meridians beyond ±90° are semicircles shifted out.
// Departure: at the poles Ortelius' outer meridians meet the pole line at
// x = |λ| − π/2 exactly; the reference formula adds 1e-10 under the root
// there (64 m on the Earth).
//
// Nicolosi: the meridians are the arcs through the poles and (λ, 0); the
// parallel φ is the arc through (0, φ) and the points (±(π/2) cos φ,
// (π/2) sin φ) of the bounding circle. Within |λ| ≤ π/2 the point is the
// intersection of the two circles written with their curvatures (as in
// van_der_grinten.cpp), which stays exact where Snyder's form (b, c, d, M,
// N) cancels near the axes and the pole (up to 15 cm). Beyond ±90° the
// projection is no map of the hemisphere's globe; there Snyder's form is
// taken as it stands, which is what other readers of such grids compute.
//
// None of these has a published inverse. Apian, Bacon and Ortelius are
// inverted in closed form (the meridian circle through the point);
// Nicolosi within ±90° likewise for λ and by bisection along the meridian
// for φ, beyond by Newton's method on the forward.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr double kH2 = kHalfPi * kHalfPi;

auto outside() { return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline")); }

enum class Globular { Apian, Bacon, Ortelius };

// The |λ| of the meridian arc through the poles and (x, y), x > 0: its
// centre (c, 0) has c = (x² + y² − (π/2)²)/(2x), and λ = c + √(c² + (π/2)²).
double arc_longitude(double x, double y) {
  const double c = (x * x + y * y - kH2) / (2 * x);
  const double r = std::sqrt(c * c + kH2);
  return c >= 0 ? c + r : kH2 / (r - c);
}

template <Globular G>
struct GlobularModel {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double y = G == Globular::Bacon ? kHalfPi * std::sin(phi) : phi;
    const double ax = std::fabs(lam);
    if (ax == 0) return XY{0.0, y};
    double x;
    if (G == Globular::Ortelius && ax >= kHalfPi) {
      x = std::sqrt(std::max(0.0, (kHalfPi - phi) * (kHalfPi + phi))) + ax - kHalfPi;
    } else {
      const double f = 0.5 * (kH2 / ax + ax);
      x = ax - y * y / (f + std::sqrt((f - y) * (f + y)));
    }
    return XY{std::copysign(x, lam), y};
  }
  ProjResult<XY> inv(double x, double y) const {
    if (!(std::fabs(y) <= kHalfPi * (1 + 1e-12))) return outside();
    const double yc = std::clamp(y, -kHalfPi, kHalfPi);
    const double phi = G == Globular::Bacon ? std::asin(yc / kHalfPi) : yc;
    const double ax = std::fabs(x);
    if (ax < 1e-15) return XY{0.0, phi};
    double lam;
    const double edge = std::sqrt(std::max(0.0, (kHalfPi - phi) * (kHalfPi + phi)));
    if (G == Globular::Ortelius && ax >= edge) {
      lam = ax - edge + kHalfPi;
    } else {
      // At a pole the meridians beyond ±90° reach out to x = |λ| − (π/2)²/|λ|
      // (the far side of their circles); those within meet at x = 0.
      lam = arc_longitude(ax, yc);
    }
    if (lam > kPi * (1 + 1e-12)) return outside();
    return XY{std::copysign(std::min(lam, kPi), x), phi};
  }
};

struct Nicolosi {
  static constexpr bool kWrap = true;
  // Snyder's form, the reference beyond ±90°.
  static XY snyder(double lam, double phi) {
    if (std::fabs(std::fabs(lam) - kHalfPi) < 1e-10) return XY{lam * std::cos(phi), kHalfPi * std::sin(phi)};
    const double tb = kHalfPi / lam - lam / kHalfPi;
    const double c = phi / kHalfPi;
    const double sp = std::sin(phi);
    const double d = (1 - c * c) / (sp - c);
    const double r2 = (tb / d) * (tb / d);
    const double m = (tb * sp / d - 0.5 * tb) / (1 + r2);
    const double n = (sp / r2 + 0.5 * d) / (1 + 1 / r2);
    const double cp = std::cos(phi);
    const double sx = std::sqrt(m * m + cp * cp / (1 + r2));
    const double sy = std::sqrt(n * n - (sp * sp / r2 + d * sp - 1) / (1 + 1 / r2));
    return XY{kHalfPi * (m + (lam < 0 ? -sx : sx)), kHalfPi * (n + (phi < 0 ? sy : -sy))};
  }
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    if (lam == 0 || std::fabs(phi) >= kHalfPi) return XY{0.0, phi};
    if (phi == 0) return XY{lam, 0.0};
    const double al = std::fabs(lam);
    if (al > kHalfPi + 1e-10) return snyder(lam, phi);
    const double ap = std::fabs(phi);
    const double yb = kHalfPi * std::sin(ap);
    // k = ((π/2) sin φ − φ)/((π/2)² − φ²), with δ = π/2 − φ written so that
    // it keeps its digits at the pole.
    const double delta = kHalfPi - ap;
    const double sh = std::sin(delta / 2);
    const double k = (1 - 2 * kHalfPi * sh * sh / delta) / (2 * kHalfPi - delta);
    const double cp = std::cos(ap);
    const double w = kH2 * cp * cp;
    const double dd = 1 - 2 * k * yb;
    double x, y;
    if (al <= kHalfPi / 2) {
      const double a = 2 * al / ((kHalfPi - al) * (kHalfPi + al));
      const double q = dd + std::sqrt(dd * dd + (a * a + 4 * k * k) * w);
      x = a * w / q;
      y = yb - 2 * k * w / q;
    } else {
      const double a = (kHalfPi - al) * (kHalfPi + al) / (2 * al);
      const double q = dd * a + std::sqrt(dd * dd * a * a + (1 + 4 * k * k * a * a) * w);
      x = w / q;
      y = yb - 2 * k * a * x;
    }
    return XY{std::copysign(x, lam), std::copysign(y, phi)};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  // The parallel circle's curvature k(φ) = ((π/2) sin φ − φ)/((π/2)² − φ²),
  // φ ≥ 0, written with δ = π/2 − φ so that it keeps its digits at the pole.
  static double curvature(double phi) {
    const double delta = kHalfPi - phi;
    if (delta <= 0) return 1 / kPi;
    const double sh = std::sin(delta / 2);
    return (1 - 2 * kHalfPi * sh * sh / delta) / (2 * kHalfPi - delta);
  }
  ProjResult<XY> inv(double x, double y) const {
    if (!(std::fabs(y) <= kHalfPi * (1 + 1e-12))) return outside();
    const double ax = std::fabs(x), ay = std::min(std::fabs(y), kHalfPi);
    // Within the bounding circle the meridian arc through the point gives λ
    // in closed form; its parallel is the root in [0, π/2] of
    // g(φ) = k(φ)(X² + Y² − φ²) − (Y − φ), with g(0) = −Y ≤ 0 and
    // g(π/2) = (X² + (Y − π/2)²)/π ≥ 0, found by bisection.
    const double r2 = ax * ax + ay * ay;
    double lo = 0, hi = kHalfPi;
    for (int i = 0; i < 200 && hi - lo > 1e-17; ++i) {
      const double pm = 0.5 * (lo + hi);
      (curvature(pm) * (r2 - pm * pm) - (ay - pm) < 0 ? lo : hi) = pm;
    }
    const double phi = 0.5 * (lo + hi);
    const double lam = ax < 1e-15 ? 0.0 : std::min(arc_longitude(ax, ay), kPi);
    if (r2 <= kH2 * (1 + 1e-12)) return XY{std::copysign(lam, x), std::copysign(phi, y)};
    // Beyond ±90° (Snyder's form, no intersection of circles there): Newton's
    // method from that start, kept off the bounding meridian's seam.
    KX_ASSIGN_OR_RETURN(const XY ll, newton_inverse(normalized_forward, ax, ay, std::max(lam, kHalfPi + 1e-6),
                                                    std::min(phi, kHalfPi - 1e-9), 60));
    return XY{std::copysign(ll.x, x), std::copysign(ll.y, y)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_apian(const ProjectionParams& p) { return make_world<GlobularModel<Globular::Apian>>(p); }
ProjResult<ImplPtr> make_bacon(const ProjectionParams& p) { return make_world<GlobularModel<Globular::Bacon>>(p); }
ProjResult<ImplPtr> make_ortelius(const ProjectionParams& p) {
  return make_world<GlobularModel<Globular::Ortelius>>(p);
}
ProjResult<ImplPtr> make_nicolosi(const ProjectionParams& p) { return make_world<Nicolosi>(p); }

}  // namespace kxprojection::projections

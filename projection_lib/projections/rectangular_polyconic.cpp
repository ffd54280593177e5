// Rectangular polyconic (spherical), with a numerical inverse.
//
// Source: J. P. Snyder and P. M. Voxland, An Album of Map Projections, USGS
// Professional Paper 1453 (1989), p. 131 (rectangular polyconic): with the
// parallel of true scale φts,
//   A = tan(λ sin φts / 2) / sin φts   (A = λ/2 when φts = 0)
//   E = 2 atan(A sin φ)
//   x = R cot φ sin E,   y = R [φ − φ0 + cot φ (1 − cos E)]
// and on the equator x = 2RA, y = −Rφ0. Meridians meet every parallel at
// right angles. The forward has no closed-form inverse: Newton's method on
// it from (x, y + φ0).
//
// Departure: 1 − cos E is taken as 2 sin²(E/2). Near the equator E is tiny
// and cot φ huge, and the difference of the book's form keeps few digits:
// 1e-6° off the equator, 60° from the central meridian, it is 1.7 cm off
// (as in PROJ, which uses it).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct RectangularPolyconic {
  static constexpr bool kWrap = true;
  double phi0 = 0;
  bool by_parallel = false;
  double fxa = 0, fxb = 0;  // 1/sin φts and sin φts / 2

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double a = by_parallel ? std::tan(lam * fxb) * fxa : 0.5 * lam;
    if (std::fabs(phi) < 1e-9) return XY{2 * a, -phi0};
    const double cot = 1 / std::tan(phi);
    const double e = 2 * std::atan(a * std::sin(phi));
    // 1 − cos E as 2 sin²(E/2): near the equator E is tiny and cot φ huge,
    // and the difference would keep only a few digits.
    const double half = std::sin(0.5 * e);
    return XY{std::sin(e) * cot, phi - phi0 + 2 * half * half * cot};
  }

  ProjResult<XY> inv(double x, double y) const {
    // Started off the poles, where the forward loses its longitude and the
    // Jacobian is singular. Far out on the map (near the poles of long
    // meridians) Newton's method from there may not settle: a few other
    // starts across the map follow, at most 13 runs in all. Every answer
    // reproduces (x, y) to 1e-13, so any start that settles gives the point.
    auto f = [this](double l, double p) { return fwd(l, p); };
    // (Not on ±π itself: the difference step would wrap to the other edge.)
    const double lam_start = std::clamp(x, -3.14, 3.14), phi_start = std::clamp(y + phi0, -1.5, 1.5);
    auto found = newton_inverse(f, x, y, lam_start, phi_start, 60);
    if (found.ok()) return found;
    const double side = x < 0 ? -1 : 1;
    for (double lam : {1.0, 2.0, 3.0}) {
      for (double phi : {phi_start, 0.6 * phi_start, 0.3 * phi_start, 1.2 * (y + phi0 < 0 ? -1 : 1)}) {
        found = newton_inverse(f, x, y, side * lam, std::clamp(phi, -1.5, 1.5), 60);
        if (found.ok()) return found;
      }
    }
    return found;
  }
};

}  // namespace

ProjResult<ImplPtr> make_rectangular_polyconic(const ProjectionParams& p) {
  RectangularPolyconic m;
  m.phi0 = to_rad(p.lat0);
  const double phi1 = std::fabs(to_rad(p.kind.lat_ts.value_or(0.0)));
  if (!std::isfinite(phi1)) return kxbase::Err(ProjectionError::invalid_param("lat_ts", "must be finite"));
  if (phi1 > 1e-9) {
    m.by_parallel = true;
    m.fxb = 0.5 * std::sin(phi1);
    m.fxa = 0.5 / m.fxb;
  }
  return make_world<RectangularPolyconic>(p, m);
}

}  // namespace kxprojection::projections

// Airy's minimum-error azimuthal (spherical, any aspect).
//
// Source: G. B. Airy, "Explanation of a projection by balance of errors for
// maps applying to a very large extent of the Earth's surface", Phil. Mag.
// 22 (1861), in the form of J. P. Snyder and P. M. Voxland, An Album of Map
// Projections, USGS Professional Paper 1453 (1989), p. 222:
//   ρ = −2R [ln cos z / tan z + tan z · ln cos β / tan² β]
// with z half the angular distance from the centre and β half the distance
// to the limiting parallel lat_b (π/2 − φb)/2 (β = 0: the limit −1/2 of the
// second coefficient). The map is cut at 90° from the centre unless no_cut.
// The forward has no closed-form inverse; ρ rises with the distance from the
// centre up to 90° (and beyond, until the no_cut map folds), so the inverse
// finds the distance by bisection (bounded, to rounding) and turns it by
// the azimuthal inverse of Snyder, Map Projections — A Working Manual, USGS
// PP 1395 (1987), eqs. 20-14 and 20-15.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr double kEps = 1e-10;

enum class Aspect { NorthPole, SouthPole, Equatorial, Oblique };

struct Airy {
  static constexpr bool kWrap = true;
  Aspect aspect = Aspect::Equatorial;
  double sin0 = 0, cos0 = 1;
  double cb = -0.5;  // ln cos β / tan² β
  bool no_cut = false;

  double c_max = kHalfPi + kEps;  // the largest distance the inverse gives

  // ρ on the unit sphere at angular distance c from the centre (0 ≤ c < π),
  // with ln cos u as ½ ln(1 − sin² u): near the centre ln cos u is −u²/2,
  // which cos u itself rounds away.
  double rho(double c) const {
    const double u = c / 2;
    if (!(u > 0)) return 0;
    const double s = std::sin(u);
    return -2 * (0.5 * std::log1p(-s * s) / std::tan(u) + std::tan(u) * cb);
  }

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double sl = std::sin(lam), cl = std::cos(lam);
    if (aspect == Aspect::NorthPole || aspect == Aspect::SouthPole) {
      const double c = std::fabs((aspect == Aspect::NorthPole ? kHalfPi : -kHalfPi) - phi);
      if (!no_cut && c - kEps > kHalfPi) return cut_error();
      const double u = c / 2;
      if (!(u > kEps)) return XY{0, 0};
      const double t = std::tan(u);
      const double k = -2 * (std::log(std::cos(u)) / t + t * cb);
      return XY{k * sl, aspect == Aspect::NorthPole ? -k * cl : k * cl};
    }
    const double sp = std::sin(phi), cp = std::cos(phi);
    double cos_z = cp * cl;
    if (aspect == Aspect::Oblique) cos_z = sin0 * sp + cos0 * cos_z;
    if (!no_cut && cos_z < -kEps) return cut_error();
    double k = 0;
    const double s = 1 - cos_z;
    if (std::fabs(s) > kEps) {
      const double t = 0.5 * (1 + cos_z);
      if (!(t > 0)) return kxbase::Err(ProjectionError::out_of_bounds("the antipode of the centre has no place on the map"));
      k = -std::log(t) / s - cb / t;
    } else {
      k = 0.5 - cb;
    }
    if (aspect == Aspect::Oblique) return XY{k * cp * sl, k * (cos0 * sp - sin0 * cp * cl)};
    return XY{k * cp * sl, k * sp};
  }

  ProjResult<XY> inv(double x, double y) const {
    const double r = std::hypot(x, y);
    if (!std::isfinite(r)) return cut_error();
    const double phi_c = aspect == Aspect::NorthPole ? kHalfPi : aspect == Aspect::SouthPole ? -kHalfPi : std::asin(sin0);
    if (r <= 1e-15) return XY{0, phi_c};
    // The distance whose ρ is r: bisection over the map's range of c.
    double lo = 0, hi = c_max;
    if (r > rho(hi)) return cut_error();
    for (int i = 0; i < 80 && hi - lo > 1e-16; ++i) {
      const double mid = 0.5 * (lo + hi);
      (rho(mid) < r ? lo : hi) = mid;
    }
    const double c = 0.5 * (lo + hi);
    const double sc = std::sin(c), cc = std::cos(c);
    switch (aspect) {
      case Aspect::NorthPole: return XY{std::atan2(x, -y), kHalfPi - c};
      case Aspect::SouthPole: return XY{std::atan2(x, y), c - kHalfPi};
      case Aspect::Equatorial: return XY{std::atan2(x * sc, r * cc), asin_clamped(y * sc / r)};
      case Aspect::Oblique: break;
    }
    return XY{std::atan2(x * sc, r * cos0 * cc - y * sin0 * sc), asin_clamped(cc * sin0 + y * sc * cos0 / r)};
  }

  static ProjResult<XY> cut_error() {
    return kxbase::Err(ProjectionError::out_of_bounds("point is more than 90 degrees from the centre of the Airy map"));
  }
};

}  // namespace

ProjResult<ImplPtr> make_airy(const ProjectionParams& p) {
  Airy m;
  const double phi0 = to_rad(p.lat0);
  if (std::fabs(std::fabs(phi0) - kHalfPi) < kEps) {
    m.aspect = phi0 < 0 ? Aspect::SouthPole : Aspect::NorthPole;
  } else if (std::fabs(phi0) < kEps) {
    m.aspect = Aspect::Equatorial;
  } else {
    m.aspect = Aspect::Oblique;
  }
  m.sin0 = std::sin(phi0);
  m.cos0 = std::cos(phi0);
  const double beta = 0.5 * (kHalfPi - to_rad(p.kind.lat1));
  if (!std::isfinite(beta)) return kxbase::Err(ProjectionError::invalid_param("lat_b", "must be finite"));
  if (std::fabs(beta) < kEps) {
    m.cb = -0.5;
  } else {
    const double t = 1 / std::tan(beta);
    m.cb = t * t * std::log(std::cos(beta));
  }
  if (!std::isfinite(m.cb)) {
    return kxbase::Err(ProjectionError::invalid_param("lat_b", "the limiting parallel must not be the far pole"));
  }
  m.no_cut = p.kind.flag;
  if (m.no_cut) {
    // Beyond 90° ρ may rise to a maximum and fall again, folding the map
    // over itself; the inverse answers on the rising part, the part nearer
    // the centre.
    double c = kHalfPi, r = m.rho(c);
    for (int i = 0; i < 4000 && c + 1e-3 < kPi - 1e-9; ++i) {
      const double next = m.rho(c + 1e-3);
      if (!(next > r)) break;
      c += 1e-3;
      r = next;
    }
    m.c_max = c;
  }
  return make_world<Airy>(p, m);
}

}  // namespace kxprojection::projections

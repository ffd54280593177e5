// Bertin 1953 (spherical), forward and a numerical inverse.
//
// Source: J. Bertin, Sémiologie graphique (1967), the world map of 1953, in
// the form P. Rivière published with d3-geo-projection (2017): the globe is
// turned to put (16.5° E, 42° N) at the centre, the south-western quarter is
// pulled in (fu = 1.4), the Hammer projection of ratio 1.68 draws it, and
// the x of the southern half is widened and of the northern half narrowed by
// the factor (1 − cos λφ)/k, k = 12. The fixed centre replaces the CRS's
// own. The inverse is Newton's method on the forward.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Bertin1953 {
  static constexpr bool kWrap = true;
  double cos_dphi = 0, sin_dphi = 0;

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    constexpr double fu = 1.4, k = 12, w = 1.68;
    lam += to_rad(-16.5);
    double cosphi = std::cos(phi);
    const double x = std::cos(lam) * cosphi, y = std::sin(lam) * cosphi, z = std::sin(phi);
    const double z0 = z * cos_dphi + x * sin_dphi;
    lam = wrap_pi(std::atan2(y, x * cos_dphi - z * sin_dphi));
    phi = asin_clamped(z0);
    if (lam + phi < -fu) {
      const double d = (lam - phi + 1.6) * (lam + phi + fu) / 8;
      lam += d;
      phi -= 0.8 * d * std::sin(phi + kHalfPi);
    }
    cosphi = std::cos(phi);
    const double d = std::sqrt(2 / (1 + cosphi * std::cos(lam / 2)));
    XY out{w * d * cosphi * std::sin(lam / 2), d * std::sin(phi)};
    const double widen = (1 - std::cos(lam * phi)) / k;
    if (out.y < 0) out.x *= 1 + widen;
    if (out.y > 0) out.y *= 1 + widen / 1.5 * out.x * out.x;
    if (!std::isfinite(out.x) || !std::isfinite(out.y)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point has no place on the Bertin map"));
    }
    return out;
  }

  ProjResult<XY> inv(double x, double y) const {
    // The map is turned against the graticule, so no single start serves
    // every point: Newton's method from a few starts over the globe (at
    // most 21 runs); every answer reproduces (x, y) to 1e-13.
    auto f = [this](double l, double p) { return fwd(l, p); };
    auto found = newton_inverse(f, x, y, std::clamp(x / 1.68, -3.1, 3.1), std::clamp(y, -1.5, 1.5), 80,
                                /*wrap_longitude=*/true);
    for (double lam : {-2.5, -1.5, -0.5, 0.5, 1.5, 2.5}) {
      for (double phi : {-1.0, 0.0, 1.0}) {
        if (found.ok()) return found;
        found = newton_inverse(f, x, y, lam, phi, 80, /*wrap_longitude=*/true);
      }
    }
    return found;
  }
};

}  // namespace

ProjResult<ImplPtr> make_bertin1953(const ProjectionParams& p) {
  Bertin1953 model;
  const double phi0 = to_rad(-42.0);
  model.cos_dphi = std::cos(phi0);
  model.sin_dphi = std::sin(phi0);
  ProjectionParams frame = p;
  frame.lon0 = 0;
  frame.lat0 = -42;
  return make_world<Bertin1953>(frame, model);
}

}  // namespace kxprojection::projections

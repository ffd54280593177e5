// Boggs eumorphic (spherical, equal-area).
//
// Source: S. W. Boggs, "A new equal-area projection for world maps",
// Geographical Journal 73 (1929) 241-245, in the form of J. P. Snyder and
// P. M. Voxland, An Album of Map Projections, USGS Professional Paper 1453
// (1989), p. 221: with θ Mollweide's auxiliary angle (2θ + sin 2θ =
// π sin φ), x = 2.00276 λ / (sec φ + 1.11072 sec θ) and
// y = 0.49931 (φ + √2 sin θ), the mean of the sinusoidal and Mollweide
// ordinates. No inverse is published: Newton's method on the forward.
#include "projection_lib/projections/mollweide.h"

namespace kxprojection::projections {

namespace {

struct Boggs {
  static constexpr bool kWrap = true;
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    // Mollweide's y = √2 sin θ (and, at the unit equator scale 2√2/π,
    // x = (2√2/π) λ cos θ) gives θ without a second iteration.
    KX_ASSIGN_OR_RETURN(const XY m, Mollweide{}.fwd(1.0, phi));
    const double cos_theta = m.x / 0.9003163161571061;
    const double cos_phi = std::cos(phi);
    // x = 2.00276 λ cos φ cos θ / (cos θ + 1.11072 cos φ); 0 at the poles.
    const double den = cos_theta + 1.11072 * cos_phi;
    const double x = den > 0 ? 2.00276 * lam * cos_phi * cos_theta / den : 0.0;
    return XY{x, 0.49931 * (phi + m.y)};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    // y(φ) rises to 0.49931 (π/2 + √2) at the pole: solve it first for the
    // start, then both together.
    if (!(std::fabs(y) <= 0.49931 * (kHalfPi + 1.4142135623730951) * (1 + 1e-12))) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline"));
    }
    double phi = std::clamp(y / (0.49931 * 2.4), -kHalfPi, kHalfPi);
    for (int i = 0; i < 60; ++i) {
      KX_ASSIGN_OR_RETURN(const XY a, normalized_forward(0, phi));
      const double h = phi > 0 ? -1e-7 : 1e-7;
      KX_ASSIGN_OR_RETURN(const XY b, normalized_forward(0, phi + h));
      const double slope = (b.y - a.y) / h;
      if (!(slope > 1e-9)) break;
      const double v = (a.y - y) / slope;
      phi = std::clamp(phi - v, -kHalfPi, kHalfPi);
      if (!(std::fabs(v) >= 1e-12)) break;
    }
    if (std::fabs(std::fabs(phi) - kHalfPi) < 1e-9) return XY{0.0, phi};
    return newton_inverse(normalized_forward, x, y, std::clamp(x / std::cos(phi), -kPi, kPi),
                          std::clamp(phi, -kHalfPi, kHalfPi), 60);
  }
};

}  // namespace

ProjResult<ImplPtr> make_boggs(const ProjectionParams& p) { return make_world<Boggs>(p); }

}  // namespace kxprojection::projections

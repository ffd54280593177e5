// Hammer (Hammer–Aitoff), spherical equal-area.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987) (forward) and J. P. Snyder and P. M. Voxland, An
// Album of Map Projections, USGS Professional Paper 1453 (1989)
// (inverse through z = √(1 − (x/4)² − (y/2)²)).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

// The Hammer–Wagner generalisation: the equatorial Lambert azimuthal
// equal-area of (wλ, φ), x stretched by m/w and y shrunk by 1/m; w = 0.5,
// m = 1 is the Hammer–Aitoff (w = 0.25 Eckert–Greifendorff).
struct Hammer {
  static constexpr bool kWrap = true;
  double w = 0.5, m = 1.0;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double c = std::cos(phi);
    const double f = std::sqrt(1 + c * std::cos(w * lam));
    return XY{(m / w) * 1.4142135623730951 * c * std::sin(w * lam) / f, 1.4142135623730951 * std::sin(phi) / (m * f)};
  }
  ProjResult<XY> inv(double x, double y) const {
    // Back to the azimuthal plane, where z = √(1 − (X² + Y²)/4).
    const double X = x * w / m, Y = y * m;
    const double g = 1 - 0.25 * (X * X + Y * Y);
    if (g < -1e-14) return kxbase::Err(ProjectionError::out_of_bounds("point outside Hammer projection bounds"));
    const double z = std::sqrt(std::max(g, 0.0));
    return XY{std::atan2(X * z, 2 * z * z - 1) / w, asin_clamped(Y * z)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_hammer(const ProjectionParams& p) {
  Hammer model;
  if (p.kind.w > 0) model.w = p.kind.w;
  return make_world<Hammer>(p, model);
}

}  // namespace kxprojection::projections

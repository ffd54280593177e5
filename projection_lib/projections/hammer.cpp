// Hammer (Hammer–Aitoff), spherical equal-area.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987) (forward) and J. P. Snyder and P. M. Voxland, An
// Album of Map Projections, USGS Professional Paper 1453 (1989)
// (inverse through z = √(1 − (x/4)² − (y/2)²)).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Hammer {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double c = std::cos(phi);
    const double f = std::sqrt(1 + c * std::cos(lam / 2));
    return XY{2.8284271247461903 * c * std::sin(lam / 2) / f, 1.4142135623730951 * std::sin(phi) / f};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double g = 1 - 0.0625 * x * x - 0.25 * y * y;
    if (g < -1e-14) return kxbase::Err(ProjectionError::out_of_bounds("point outside Hammer projection bounds"));
    const double z = std::sqrt(std::max(g, 0.0));
    return XY{2 * std::atan2(x * z, 2 * (2 * z * z - 1)), asin_clamped(y * z)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_hammer(const ProjectionParams& p) { return make_world<Hammer>(p); }

}  // namespace kxprojection::projections

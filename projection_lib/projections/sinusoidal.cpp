// Sinusoidal (Sanson–Flamsteed), spherical.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 30-1, 30-2 (forward) and 30-3, 30-4 (inverse).
// The longitude is wrapped in both directions, as in PROJ.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Sinusoidal {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam * std::cos(phi), phi}; }
  ProjResult<XY> inv(double x, double y) const {
    const double c = std::cos(y);
    return XY{std::fabs(c) < 1e-12 ? 0.0 : x / c, y};
  }
};

}  // namespace

ProjResult<ImplPtr> make_sinusoidal(const ProjectionParams& p) { return make_world<Sinusoidal>(p); }

}  // namespace kxprojection::projections

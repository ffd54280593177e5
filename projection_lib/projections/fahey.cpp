// Fahey (spherical pseudocylindrical).
//
// Source: L. Fahey (1975), in the form of J. P. Snyder, Flattening the Earth
// (1993): with t = tan(φ/2), x = 0.819152 λ √(1 − t²),
// y = 1.819152 t.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Fahey {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double t = std::tan(phi / 2);
    return XY{0.819152 * lam * std::sqrt(std::max(0.0, 1 - t * t)), 1.819152 * t};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double t = y / 1.819152, w = 1 - t * t;
    const double lam = std::fabs(w) < 1e-6 ? 0.0 : x / (0.819152 * std::sqrt(std::max(0.0, w)));
    return XY{lam, 2 * std::atan(t)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_fahey(const ProjectionParams& p) { return make_world<Fahey>(p); }

}  // namespace kxprojection::projections

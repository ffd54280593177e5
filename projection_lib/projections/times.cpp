// Times (spherical pseudocylindrical of The Times Atlas).
//
// Source: J. Moir (1965), in the form of J. P. Snyder, Flattening the Earth
// (1993): with t = tan(φ/2) and s = sin(π t/4),
// x = λ (0.74482 − 0.34588 s²), y = 1.70711 t.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Times {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double t = std::tan(phi / 2), s = std::sin(kQuarterPi * t);
    return XY{lam * (0.74482 - 0.34588 * s * s), 1.70711 * t};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double t = y / 1.70711, s = std::sin(kQuarterPi * t);
    const double f = 0.74482 - 0.34588 * s * s;
    if (std::fabs(f) < 1e-15) {
      return kxbase::Err(ProjectionError::out_of_bounds("Times inverse denominator is zero"));
    }
    return XY{x / f, 2 * std::atan(t)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_times(const ProjectionParams& p) { return make_world<Times>(p); }

}  // namespace kxprojection::projections

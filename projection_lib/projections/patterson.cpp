// Patterson cylindrical (spherical, polynomial in latitude).
//
// Source: T. Patterson, B. Šavrič and B. Jenny, "Introducing the Patterson
// cylindrical projection", Cartographic Perspectives 78 (2014) 77–81, eq. 1
// (forward) and Newton's method on it (inverse).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Patterson {
  static constexpr bool kWrap = true;
  static double fy(double phi) {
    const double p2 = phi * phi;
    return phi * (1.0148 + p2 * p2 * (0.23185 + p2 * (-0.14499 + 0.02406 * p2)));
  }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam, fy(phi)}; }
  ProjResult<XY> inv(double x, double y) const {
    const double yy = std::clamp(y, -1.790857183, 1.790857183);
    double phi = yy;
    for (int i = 0; i < 100; ++i) {
      const double p2 = phi * phi;
      const double d = 1.0148 + p2 * p2 * (1.1592500000000001 + p2 * (-1.01493 + 0.21654 * p2));
      if (std::fabs(d) < 1e-15) break;
      const double v = (fy(phi) - yy) / d;
      phi -= v;
      if (std::fabs(v) < 1e-11) return XY{x, phi};
    }
    return kxbase::Err(ProjectionError::convergence_failure(100));
  }
};

}  // namespace

ProjResult<ImplPtr> make_patterson(const ProjectionParams& p) { return make_world<Patterson>(p); }

}  // namespace kxprojection::projections

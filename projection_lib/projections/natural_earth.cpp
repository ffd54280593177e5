// Natural Earth and Natural Earth II (spherical polynomial
// pseudocylindricals).
//
// Sources: B. Šavrič, B. Jenny, T. Patterson, D. Petrovič and L. Hurni, "A
// polynomial equation for the Natural Earth projection", Cartography and
// Geographic Information Science 38 (2011) 363–372, eq. 2 and Table 1;
// B. Šavrič, B. Jenny and T. Patterson, "The Natural Earth II world map
// projection", International Journal of Cartography 1 (2015) 123–133. The
// inverses solve the latitude polynomial by Newton's method.
// Departure: the Natural Earth inverse uses the analytic derivative of its
// latitude polynomial; the one-sided finite difference vanishes at the
// poles, where the map has its flat polar line, and made the inverse of
// every polar point fail.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct NaturalEarth {
  static constexpr bool kWrap = true;
  static double fx(double phi) {
    const double p2 = phi * phi, p4 = p2 * p2;
    return 0.8707 - 0.131979 * p2 - 0.013791 * p4 + p4 * p4 * p2 * (0.003971 - 0.001529 * p2);
  }
  static double fy(double phi) {
    const double p2 = phi * phi, p6 = p2 * p2 * p2;
    return phi * (1.007226 + 0.015085 * p2 + p6 * (-0.044475 + 0.028874 * p2 - 0.005916 * p2 * p2));
  }
  static double fy_d(double phi) {
    const double p2 = phi * phi, p6 = p2 * p2 * p2;
    return 1.007226 + 3 * 0.015085 * p2 + p6 * (-7 * 0.044475 + 9 * 0.028874 * p2 - 11 * 0.005916 * p2 * p2);
  }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam * fx(phi), fy(phi)}; }
  ProjResult<XY> inv(double x, double y) const {
    const double target = std::clamp(y, -fy(kHalfPi), fy(kHalfPi));
    double phi = std::clamp(y, -kHalfPi, kHalfPi);
    for (int i = 0; i < 40; ++i) {
      const double v = (fy(phi) - target) / fy_d(phi);
      phi = std::clamp(phi - v, -kHalfPi, kHalfPi);
      if (std::fabs(v) < 1e-13) {
        const double f = fx(phi);
        if (std::fabs(f) < 1e-15) {
          return kxbase::Err(ProjectionError::out_of_bounds("Natural Earth inverse longitude undefined at pole"));
        }
        return XY{x / f, phi};
      }
    }
    return kxbase::Err(ProjectionError::convergence_failure(40));
  }
};

struct NaturalEarthII {
  static constexpr bool kWrap = true;
  static double fx(double phi) {
    const double p2 = phi * phi, p4 = p2 * p2, p12 = p4 * p4 * p4;
    return 0.84719 - 0.13063 * p2 + p12 * (-0.04515 + 0.05494 * p2 - 0.02326 * p4 + 0.00331 * p4 * p2);
  }
  static double fy(double phi) {
    const double p2 = phi * phi, p8 = p2 * p2 * p2 * p2;
    return phi * (1.01183 + p8 * (-0.02625 + 0.01926 * p2 - 0.00396 * p2 * p2));
  }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam * fx(phi), fy(phi)}; }
  ProjResult<XY> inv(double x, double y) const {
    const double yy = std::clamp(y, -1.424229168755982, 1.424229168755982);
    double phi = yy;
    for (int i = 0; i < 100; ++i) {
      const double p2 = phi * phi, p8 = p2 * p2 * p2 * p2;
      const double d = 1.01183 + p8 * (-0.23625 + 0.21186 * p2 - 0.05148 * p2 * p2);
      const double v = (fy(phi) - yy) / d;
      phi -= v;
      if (!(std::fabs(v) >= 1e-11)) break;
    }
    return XY{x / fx(phi), phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_natural_earth(const ProjectionParams& p) { return make_world<NaturalEarth>(p); }
ProjResult<ImplPtr> make_natural_earth_ii(const ProjectionParams& p) { return make_world<NaturalEarthII>(p); }

}  // namespace kxprojection::projections

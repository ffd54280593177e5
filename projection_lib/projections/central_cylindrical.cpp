// Central cylindrical and transverse central cylindrical (spherical).
//
// Source: J. P. Snyder, Flattening the Earth (1993), p. 106, and J. P.
// Snyder and P. M. Voxland, An Album of Map Projections, USGS Professional
// Paper 1453 (1989), pp. 30-31: the perspective of the globe from its
// centre onto a cylinder touching the equator (x = λ, y = tan φ) or the
// central meridian (x = B / √(1 − B²), y = atan2(tan φ, cos λ) with
// B = cos φ sin λ, the same map turned by 90°).
// Points with no image (the poles; for the transverse form the equator's
// points 90° from the central meridian, within 1e-10 of B² = 1 as the
// reference refuses them) are refused. The transverse inverse is the
// normal one in the turned frame: B = x/√(1 + x²), sin φ = √(1 − B²) sin y.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct CentralCylindrical {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    if (std::fabs(phi) >= kHalfPi - 1e-10) {
      return kxbase::Err(ProjectionError::out_of_bounds("the poles have no image on the central cylindrical"));
    }
    return XY{lam, std::tan(phi)};
  }
  ProjResult<XY> inv(double x, double y) const { return XY{x, std::atan(y)}; }
};

struct TransverseCentralCylindrical {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double b = std::cos(phi) * std::sin(lam);
    const double bt = 1 - b * b;
    if (bt < 1e-10) {
      return kxbase::Err(ProjectionError::out_of_bounds("points 90 degrees from the central meridian on the "
                                                        "equator have no image on the transverse central cylindrical"));
    }
    return XY{b / std::sqrt(bt), std::atan2(std::tan(phi), std::cos(lam))};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double r = std::sqrt(1 + x * x);
    const double b = x / r, cb = 1 / r;  // sin and cos of the turned latitude
    if (!(std::fabs(y) <= kPi * (1 + 1e-12))) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the transverse central cylindrical"));
    }
    // sin φ = cos φ′ sin y and cos φ = √(sin² φ′ + cos² φ′ cos² y): atan2
    // keeps the digits near the poles that asin would lose.
    const double phi = std::atan2(cb * std::sin(y), std::hypot(b, cb * std::cos(y)));
    const double lam = std::atan2(b, cb * std::cos(y));
    return XY{lam, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_central_cylindrical(const ProjectionParams& p) { return make_world<CentralCylindrical>(p); }
ProjResult<ImplPtr> make_transverse_central_cylindrical(const ProjectionParams& p) {
  return make_world<TransverseCentralCylindrical>(p);
}

}  // namespace kxprojection::projections

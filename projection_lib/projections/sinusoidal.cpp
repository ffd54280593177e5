// Sinusoidal (Sanson–Flamsteed), spherical and ellipsoidal.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 30-1, 30-2 (forward) and 30-3, 30-4 (inverse) on
// the sphere; on an ellipsoid eqs. 30-8, 30-9 (forward: x = a·λ·m(φ),
// y = M(φ)) and 30-10, 30-11 (inverse), with the meridian arc of MeridianArc
// in place of eq. 3-21. The longitude is wrapped in both directions.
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

class EllipsoidalSinusoidalProj final : public ProjectionImpl {
 public:
  explicit EllipsoidalSinusoidalProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e2_(p.ellipsoid.e2), fe_(p.false_easting),
        fn_(p.false_northing), arc_(p.ellipsoid.a, p.ellipsoid.e2) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double lam = wrap_pi(to_rad(lon) - lam0_);
    return XY{fe_ + a_ * lam * m_par(phi, e2_), fn_ + arc_.arc(phi)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double phi = arc_.latitude(y - fn_);
    if (!(std::fabs(phi) <= kHalfPi + 1e-12)) return latitude_range_error();
    const double m = a_ * m_par(std::clamp(phi, -kHalfPi, kHalfPi), e2_);
    const double lam = ratio_guard(x - fe_, m < 1e-9 ? 0.0 : m);
    return XY{to_deg(wrap_pi(lam0_ + lam)), to_deg(std::clamp(phi, -kHalfPi, kHalfPi))};
  }

 private:
  double lam0_, a_, e2_, fe_, fn_;
  MeridianArc arc_;
};

}  // namespace

ProjResult<ImplPtr> make_sinusoidal(const ProjectionParams& p) {
  if (p.ellipsoid.e2 > 1e-24) return make_impl<EllipsoidalSinusoidalProj>(p);
  return make_world<Sinusoidal>(p);
}

}  // namespace kxprojection::projections

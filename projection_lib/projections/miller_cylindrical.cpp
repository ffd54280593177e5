// Miller cylindrical (spherical).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 11-1, 11-2 (forward) and 11-5, 11-6 (inverse).
// The longitude difference is wrapped in both directions.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class MillerCylindricalProj final : public ProjectionImpl {
 public:
  explicit MillerCylindricalProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    // The poles are finite lines of this cylinder.
    if (!(std::fabs(phi) <= kHalfPi)) {
      return kxbase::Err(ProjectionError::out_of_bounds("latitude outside valid range [-90, 90]"));
    }
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    return XY{fe_ + a_ * dlam, fn_ + 1.25 * a_ * std::log(std::tan(kQuarterPi + 0.4 * phi))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double lam = wrap_pi(lam0_ + (x - fe_) / a_);
    const double phi = 2.5 * std::atan(std::exp(0.8 * (y - fn_) / a_)) - 1.9634954084936207;
    return XY{to_deg(lam), to_deg(phi)};
  }

 private:
  double lam0_, a_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_miller_cylindrical(const ProjectionParams& p) {
  return make_impl<MillerCylindricalProj>(p);
}

}  // namespace kxprojection::projections

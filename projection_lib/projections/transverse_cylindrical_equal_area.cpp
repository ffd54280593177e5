// Transverse cylindrical equal-area (spherical).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 10-9, 10-10 (forward) and 10-11, 10-12 (inverse).
// The longitude difference is wrapped in both directions.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class TransverseCylindricalEqualAreaProj final : public ProjectionImpl {
 public:
  explicit TransverseCylindricalEqualAreaProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), a_(p.ellipsoid.a), fe_(p.false_easting),
        fn_(p.false_northing), k0_(p.scale) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    return XY{fe_ + a_ * std::cos(phi) * std::sin(dlam) / k0_,
              fn_ + a_ * k0_ * (std::atan2(std::tan(phi), std::cos(dlam)) - phi0_)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double t = k0_ * (x - fe_) / a_;
    const double d = (y - fn_) / a_ / k0_ + phi0_;
    const double r = std::sqrt(std::max(0.0, 1 - t * t));
    const double phi = asin_clamped(r * std::sin(d));
    const double lam = wrap_pi(lam0_ + std::atan2(t, r * std::cos(d)));
    return XY{to_deg(lam), to_deg(phi)};
  }

 private:
  double lam0_, phi0_, a_, fe_, fn_, k0_;
};

}  // namespace

ProjResult<ImplPtr> make_transverse_cylindrical_equal_area(const ProjectionParams& p) {
  return make_impl<TransverseCylindricalEqualAreaProj>(p);
}

}  // namespace kxprojection::projections

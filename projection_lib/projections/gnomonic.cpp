// Gnomonic (spherical, any aspect).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 22-2 to 22-5 (forward) and 22-14 to 22-16
// (inverse).
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class GnomonicProj final : public ProjectionImpl {
 public:
  explicit GnomonicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), sin0_(std::sin(phi0_)), cos0_(std::cos(phi0_)),
        a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat), dlam = to_rad(lon) - lam0_;
    const double cp = std::cos(phi), sp = std::sin(phi), cl = std::cos(dlam);
    const double c = sin0_ * sp + cos0_ * cp * cl;
    if (!(c > 1e-15)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point is on or beyond the gnomonic horizon"));
    }
    return XY{fe_ + a_ * cp * std::sin(dlam) / c, fn_ + a_ * (cos0_ * sp - sin0_ * cp * cl) / c};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    if (rho < 1e-15) return XY{to_deg(lam0_), to_deg(phi0_)};
    const double c = std::atan(rho / a_);
    const double sc = std::sin(c), cc = std::cos(c);
    const double phi = asin_clamped(cc * sin0_ + yp * sc * cos0_ / rho);
    const double lam = lam0_ + std::atan2(xp * sc, rho * cos0_ * cc - yp * sin0_ * sc);
    return XY{to_deg(wrap_pi(lam)), to_deg(phi)};
  }

 private:
  double lam0_, phi0_, sin0_, cos0_, a_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_gnomonic(const ProjectionParams& p) { return make_impl<GnomonicProj>(p); }

}  // namespace kxprojection::projections

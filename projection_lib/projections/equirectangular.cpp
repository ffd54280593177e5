// Equirectangular (plate carrée with a standard parallel), on the sphere of
// radius a as the EPSG "Equidistant Cylindrical (spherical)" method 1029.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 12-1, 12-2 (forward) and 12-3, 12-4 (inverse).
// Neither direction wraps the longitude.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class EquirectangularProj final : public ProjectionImpl {
 public:
  explicit EquirectangularProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), a_(p.ellipsoid.a),
        cos_ts_(std::cos(to_rad(p.kind.lat_ts.value_or(0)))), fe_(p.false_easting),
        fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    return XY{fe_ + a_ * cos_ts_ * wrap_pi(to_rad(lon) - lam0_), fn_ + a_ * (to_rad(lat) - phi0_)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double lam = std::fabs(cos_ts_) < 1e-12 ? lam0_ : lam0_ + (x - fe_) / (a_ * cos_ts_);
    return XY{to_deg(wrap_pi(lam)), to_deg(phi0_ + (y - fn_) / a_)};
  }

 private:
  double lam0_, phi0_, a_, cos_ts_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_equirectangular(const ProjectionParams& p) {
  return make_impl<EquirectangularProj>(p);
}

}  // namespace kxprojection::projections

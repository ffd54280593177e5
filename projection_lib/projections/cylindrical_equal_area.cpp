// Cylindrical equal-area (ellipsoidal or spherical) with a standard parallel,
// and its named cases Gall–Peters (45°), Behrmann (30°) and Hobo–Dyer
// (37.5°); EPSG methods 9834 and 9835.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 10-1, 10-2, 10-13 to 10-16 (forward) and 10-3,
// 10-4, 10-17 to 10-20 (inverse, latitude by Newton's method on q, eq. 3-16).
// The longitude difference is not wrapped.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class CylindricalEqualAreaProj final : public ProjectionImpl {
 public:
  CylindricalEqualAreaProj(const ProjectionParams& p, double cos_ts, double sin_ts)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e_(std::fabs(p.ellipsoid.e) < 1e-15 ? 0 : p.ellipsoid.e),
        fe_(p.false_easting), fn_(p.false_northing) {
    k_ = e_ == 0 ? cos_ts : cos_ts / std::sqrt(1 - p.ellipsoid.e2 * sin_ts * sin_ts);
    qp_ = q_auth(1.0, e_);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    const double big_y = e_ == 0 ? a_ * std::sin(phi) : a_ * q_auth(std::sin(phi), e_) / 2;
    return XY{fe_ + a_ * k_ * wrap_pi(to_rad(lon) - lam0_), fn_ + big_y / k_};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double lam = lam0_ + (x - fe_) / (a_ * k_);
    const double q = 2 * k_ * (y - fn_) / a_;
    // Beyond the pole (allowing for rounding) there is no point of the map.
    if (std::fabs(q) > qp_ * 1.000000000001) {
      return kxbase::Err(
          ProjectionError::out_of_bounds("Cylindrical Equal Area inverse outside valid domain"));
    }
    return XY{to_deg(wrap_pi(lam)), to_deg(phi_from_q(q, e_, qp_))};
  }

 private:
  double lam0_, a_, e_, fe_, fn_;
  double k_ = 1, qp_ = 2;
};

}  // namespace

ProjResult<ImplPtr> make_cylindrical_equal_area(const ProjectionParams& p) {
  const double ts = to_rad(p.kind.lat_ts.value_or(0));
  return make_impl<CylindricalEqualAreaProj>(p, std::cos(ts), std::sin(ts));
}
ProjResult<ImplPtr> make_gall_peters(const ProjectionParams& p) {
  return make_impl<CylindricalEqualAreaProj>(p, 0.7071067811865476, 0.7071067811865475);
}
ProjResult<ImplPtr> make_behrmann(const ProjectionParams& p) {
  return make_impl<CylindricalEqualAreaProj>(p, 0.8660254037844387, 0.49999999999999994);
}
ProjResult<ImplPtr> make_hobo_dyer(const ProjectionParams& p) {
  return make_impl<CylindricalEqualAreaProj>(p, 0.7933533402912352, 0.6087614290087207);
}

}  // namespace kxprojection::projections

// Polar stereographic (ellipsoidal), with the scale given at the pole
// (EPSG method 9810) or by a latitude of true scale (methods 9829, 9830).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 21-33 to 21-40 (forward) and 21-39, 7-9 (inverse).
// The sign of the latitude of true scale is ignored: the hemisphere comes
// from the `north` flag. A latitude of true scale of ±90° is the limit of
// eq. 21-34, the pole form with unit scale.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class PolarStereographicProj final : public ProjectionImpl {
 public:
  explicit PolarStereographicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), fe_(p.false_easting), fn_(p.false_northing),
        e_(p.ellipsoid.e < 1e-12 ? 0 : p.ellipsoid.e), north_(p.kind.north) {
    const double a = p.ellipsoid.a;
    const double pole = 2 * a / std::sqrt(std::pow(1 + e_, 1 + e_) * std::pow(1 - e_, 1 - e_));
    if (p.kind.lat_ts) {
      const double phic = std::fabs(to_rad(*p.kind.lat_ts));
      const double tc = iso_t(phic, e_);
      // True scale at the pole itself: m/t tends to the pole factor, so the
      // limit is used rather than collapsing every point onto the origin.
      f_ = std::fabs(tc) < 1e-15 ? pole : a * m_par(phic, e_ * e_) / tc;
    } else {
      f_ = pole * p.scale;
    }
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dlam = to_rad(lon) - lam0_;
    const double rho = f_ * iso_t(north_ ? phi : -phi, e_);
    if (!std::isfinite(rho)) {
      return kxbase::Err(ProjectionError::out_of_bounds("the opposite pole projects to infinity"));
    }
    const double sy = north_ ? -1.0 : 1.0;
    return XY{fe_ + rho * std::sin(dlam), fn_ + sy * rho * std::cos(dlam)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    if (rho < 1e-10 || f_ == 0) return XY{to_deg(lam0_), north_ ? 90.0 : -90.0};
    const double lam = lam0_ + (north_ ? std::atan2(xp, -yp) : std::atan2(xp, yp));
    const double phi = phi_from_t(rho / f_, e_);
    return XY{to_deg(wrap_pi(lam)), to_deg(north_ ? phi : -phi)};
  }

 private:
  double lam0_, fe_, fn_, e_;
  bool north_;
  double f_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_polar_stereographic(const ProjectionParams& p) {
  return make_impl<PolarStereographicProj>(p);
}

}  // namespace kxprojection::projections

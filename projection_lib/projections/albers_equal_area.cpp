// Albers equal-area conic (ellipsoidal or spherical; EPSG method 9822).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 14-1 to 14-21 (the sphere through q = 2 sin φ,
// the limit of eq. 3-12). Where the two standard parallels coincide the
// cone constant is its limit n = sin φ1; parallels symmetric about the
// equator (n = 0, a cylinder) are refused at construction.
//
// Departure: the longitude difference is wrapped into [−180°, 180°] and the
// inverse returns a longitude in that range, as in PROJ: unwrapped, a point
// across the antimeridian from the central meridian lands a world away.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class AlbersProj final : public ProjectionImpl {
 public:
  AlbersProj(const ProjectionParams& p, double n, double c, double rho0, double e, double qp)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e_(e), n_(n), c_(c), rho0_(rho0), qp_(qp),
        fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double rho = a_ * std::sqrt(std::max(0.0, c_ - n_ * q_auth(std::sin(phi), e_))) / n_;
    const double theta = n_ * wrap_pi(to_rad(lon) - lam0_);
    return XY{fe_ + rho * std::sin(theta), fn_ + rho0_ - rho * std::cos(theta)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double s = n_ < 0 ? -1.0 : 1.0;
    const double xp = s * (x - fe_), yp = s * (rho0_ - (y - fn_));
    const double theta = std::atan2(xp, yp);
    const double rho = s * std::hypot(xp, yp);
    const double c = rho * n_ / a_;
    const double q = (c_ - c * c) / n_;
    return XY{to_deg(wrap_pi(theta / n_ + lam0_)), to_deg(phi_from_q(q, e_, qp_))};
  }

 private:
  double lam0_, a_, e_, n_, c_, rho0_, qp_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_albers_equal_area(const ProjectionParams& p) {
  const double e = p.ellipsoid.e2 < 1e-24 ? 0.0 : std::sqrt(p.ellipsoid.e2);
  const double e2 = e * e;
  const double phi1 = to_rad(p.kind.lat1), phi2 = to_rad(p.kind.lat2.value_or(p.kind.lat1));
  const double m1 = m_par(phi1, e2), q1 = q_auth(std::sin(phi1), e);
  double n;
  if (std::fabs(phi1 - phi2) < 1e-10) {
    n = std::sin(phi1);
  } else {
    const double m2 = m_par(phi2, e2);
    n = (m1 * m1 - m2 * m2) / (q_auth(std::sin(phi2), e) - q1);
  }
  if (!(std::fabs(n) >= 1e-10)) {
    return kxbase::Err(ProjectionError::invalid_param(
        "lat1/lat2", "Albers requires standard parallels not symmetric about the equator"));
  }
  const double c = m1 * m1 + n * q1;
  const double rho0 = p.ellipsoid.a * std::sqrt(std::max(0.0, c - n * q_auth(std::sin(to_rad(p.lat0)), e))) / n;
  return make_impl<AlbersProj>(p, n, c, rho0, e, q_auth(1.0, e));
}

}  // namespace kxprojection::projections

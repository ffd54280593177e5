// Equidistant conic (ellipsoidal or spherical; EPSG method 1119).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 16-1 to 16-5 and 14-15 (forward) and 16-6 to 16-11
// (inverse), the sphere as e = 0; IOGP Guidance Note 7-2, "Equidistant
// Conic", gives the same with the false origin at (φF, λF). Meridian arcs are
// the n-series of MeridianArc (the e² series of eq. 3-21 is up to 0.9 mm off).
// Where the two standard parallels coincide the cone constant is its limit
// n = sin φ1; parallels symmetric about the equator (n = 0, a cylinder) are
// refused at construction.
//
// The longitude difference is wrapped into [−180°, 180°] and the inverse
// returns a longitude in that range, as the other conics do.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class EquidistantConicProj final : public ProjectionImpl {
 public:
  EquidistantConicProj(const ProjectionParams& p, const MeridianArc& arc, double n, double g, double rho0)
      : lam0_(to_rad(p.lon0)), arc_(arc), n_(n), g_(g), rho0_(rho0), fe_(p.false_easting),
        fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    // ρ = a·G − M(φ), with a·G = a·m1/n + M(φ1).
    const double rho = g_ - arc_.arc(phi);
    const double theta = n_ * wrap_pi(to_rad(lon) - lam0_);
    return XY{fe_ + rho * std::sin(theta), fn_ + rho0_ - rho * std::cos(theta)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    // On a cone opening southward (n < 0) ρ and θ count from the other side.
    const double s = n_ < 0 ? -1.0 : 1.0;
    const double xp = s * (x - fe_), yp = s * (rho0_ - (y - fn_));
    const double rho = s * std::hypot(xp, yp);
    const double theta = std::atan2(xp, yp);
    const double phi = arc_.latitude(g_ - rho);
    if (!(std::fabs(phi) <= kHalfPi + 1e-12)) return latitude_range_error();
    return XY{to_deg(wrap_pi(theta / n_ + lam0_)), to_deg(std::clamp(phi, -kHalfPi, kHalfPi))};
  }

 private:
  double lam0_;
  MeridianArc arc_;
  double n_, g_, rho0_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_equidistant_conic(const ProjectionParams& p) {
  const double a = p.ellipsoid.a;
  const double e2 = p.ellipsoid.e2 < 1e-24 ? 0.0 : p.ellipsoid.e2;
  const MeridianArc arc(a, e2);
  const double phi1 = to_rad(p.kind.lat1), phi2 = to_rad(p.kind.lat2.value_or(p.kind.lat1));
  const double m1 = a * m_par(phi1, e2);
  double n;
  if (std::fabs(phi1 - phi2) < 1e-10) {
    n = std::sin(phi1);
  } else {
    n = (m1 - a * m_par(phi2, e2)) / (arc.arc(phi2) - arc.arc(phi1));
  }
  if (!(std::fabs(n) >= 1e-10)) {
    return kxbase::Err(ProjectionError::invalid_param(
        "lat1/lat2", "Equidistant Conic requires standard parallels not symmetric about the equator"));
  }
  const double g = m1 / n + arc.arc(phi1);
  const double rho0 = g - arc.arc(to_rad(p.lat0));
  return make_impl<EquidistantConicProj>(p, arc, n, g, rho0);
}

}  // namespace kxprojection::projections

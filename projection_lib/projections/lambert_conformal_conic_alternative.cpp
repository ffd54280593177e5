// Lambert conformal conic, alternative form (ellipsoidal, one parallel):
// the cone's radius is the meridian distance from the origin, corrected by
// a cubic term, instead of the isometric latitude.
//
// Source: the form of the Lambert conic of the French and Spanish military
// grids, as in J. P. Snyder, Map Projections — A Working Manual, USGS
// Professional Paper 1395 (1987), eq. 3-21 for the meridian distance S from
// the latitude of origin φ0, with
//   r = r0 − (S + C S³),  r0 = N0 / tan φ0,  C = 1 / (6 ρ0 N0)
//   x = k0 r sin(λ sin φ0),  y = k0 (r0 − r cos(λ sin φ0))
// (N0, ρ0 the radii of curvature at φ0 on the unit ellipsoid), and the
// inverse by Newton's method on the cubic, then the footpoint latitude.
// The meridian distance is Karney's n-series (MeridianArc).
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class LccAlternative final : public ProjectionImpl {
 public:
  LccAlternative(const ProjectionParams& p, double phi0)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), k0_(p.scale), fe_(p.false_easting), fn_(p.false_northing),
        arc_(1.0, p.ellipsoid.e2), l_(std::sin(phi0)) {
    const double e2 = p.ellipsoid.e2, s = std::sin(phi0);
    const double w = 1 / (1 - e2 * s * s);
    const double n0 = std::sqrt(w);
    const double rho0 = w * (1 - e2) * n0;
    r0_ = n0 / std::tan(phi0);
    c_ = 1 / (6 * rho0 * n0);
    m0_ = arc_.arc(phi0);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    if (!(std::fabs(lat) <= 90)) return latitude_range_error();
    const double s = arc_.arc(to_rad(lat)) - m0_;
    const double r = r0_ - s * (1 + s * s * c_);
    const double t = wrap_pi(to_rad(lon) - lam0_) * l_;
    return XY{fe_ + a_ * k0_ * r * std::sin(t), fn_ + a_ * k0_ * (r0_ - r * std::cos(t))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xs = (x - fe_) / (a_ * k0_), ys = (y - fn_) / (a_ * k0_);
    // On a southern cone the radius counts negative from the apex.
    const double theta = r0_ >= 0 ? std::atan2(xs, r0_ - ys) : std::atan2(-xs, ys - r0_);
    const double dr = ys - xs * std::tan(0.5 * theta);
    double s = dr;
    bool converged = false;
    for (int i = 0; i < 10 && !converged; ++i) {
      const double dif = (s * (1 + s * s * c_) - dr) / (1 + 3 * s * s * c_);
      s -= dif;
      converged = std::fabs(dif) < 1e-12;
    }
    if (!converged) return kxbase::Err(ProjectionError::convergence_failure(10));
    const double phi = arc_.latitude(s + m0_);
    if (!(std::fabs(phi) <= kHalfPi)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point beyond the pole of the conic"));
    }
    return XY{to_deg(wrap_pi(lam0_ + theta / l_)), to_deg(phi)};
  }

 private:
  double lam0_, a_, k0_, fe_, fn_;
  MeridianArc arc_;
  double l_, r0_ = 0, c_ = 0, m0_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_lambert_conformal_conic_alternative(const ProjectionParams& p) {
  const double phi0 = to_rad(p.lat0);
  if (!(std::fabs(phi0) > 1e-10) || !(std::fabs(phi0) < kHalfPi)) {
    return kxbase::Err(ProjectionError::invalid_param("lat_0", "must be neither 0 nor a pole"));
  }
  if (!(p.scale > 0)) return kxbase::Err(ProjectionError::invalid_param("k_0", "must be > 0"));
  return make_impl<LccAlternative>(p, phi0);
}

}  // namespace kxprojection::projections

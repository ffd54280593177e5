// Lambert conformal conic (ellipsoidal), one or two standard parallels
// (EPSG methods 9801 and 9802).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 15-1 to 15-11, with the scale factor k0 of the
// one-parallel form (EPSG Guidance Note 7-2, method 9801) applied to every
// radius. Callers give scale 1 for the two-parallel form.
//
// Departure: the longitude difference is wrapped into [−180°, 180°] and the
// inverse returns a longitude in that range, as in PROJ: unwrapped, a point
// across the antimeridian from the central meridian lands a world away.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class LccProj final : public ProjectionImpl {
 public:
  explicit LccProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e_(p.ellipsoid.e < 1e-12 ? 0 : p.ellipsoid.e),
        fe_(p.false_easting), fn_(p.false_northing) {
    const double e2 = e_ * e_;
    const double phi1 = to_rad(p.kind.lat1);
    const double phi2 = to_rad(p.kind.lat2.value_or(p.kind.lat1));
    const double m1 = m_par(phi1, e2), t1 = iso_t(phi1, e_);
    if (std::fabs(phi1 - phi2) < 1e-10) {
      n_ = std::sin(phi1);
    } else {
      n_ = (std::log(m1) - std::log(m_par(phi2, e2))) / (std::log(t1) - std::log(iso_t(phi2, e_)));
    }
    af_ = a_ * p.scale * m1 / (n_ * std::pow(t1, n_));
    rho0_ = af_ * std::pow(iso_t(to_rad(p.lat0), e_), n_);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= 1.5707963268948966)) {
      return kxbase::Err(ProjectionError::out_of_bounds("latitude out of range"));
    }
    const double rho = af_ * std::exp(n_ * ln_iso_t(std::clamp(phi, -kHalfPi, kHalfPi), e_));
    if (!std::isfinite(rho)) {
      // The pole at the apex's far side projects to infinity.
      return kxbase::Err(ProjectionError::out_of_bounds("latitude out of range"));
    }
    const double theta = n_ * wrap_pi(to_rad(lon) - lam0_);
    return XY{fe_ + rho * std::sin(theta), fn_ + rho0_ - rho * std::cos(theta)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double s = n_ < 0 ? -1.0 : 1.0;
    const double xp = s * (x - fe_), yp = s * (rho0_ - (y - fn_));
    const double theta = std::atan2(xp, yp);
    const double rho = s * std::hypot(xp, yp);
    const double t = std::pow(rho / af_, 1 / n_);
    return XY{to_deg(wrap_pi(theta / n_ + lam0_)), to_deg(phi_from_t(t, e_))};
  }

 private:
  double lam0_, a_, e_, fe_, fn_;
  double n_ = 0, af_ = 0, rho0_ = 0;  // af_ = a·k0·F
};

}  // namespace

ProjResult<ImplPtr> make_lambert_conformal_conic(const ProjectionParams& p) {
  return make_impl<LccProj>(p);
}

}  // namespace kxprojection::projections

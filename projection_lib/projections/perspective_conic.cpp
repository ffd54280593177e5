// Perspective conic (spherical), secant at two standard parallels.
//
// Source: J. P. Snyder, Flattening the Earth (1993), and
// D. H. Maling, Coordinate Systems and Map Projections, 2nd ed. (1992),
// §11.3: with φg = (φ1 + φ2)/2 and δ = (φ2 − φ1)/2, n = sin φg and
// ρ = cos δ (cot φg − tan(φ − φg)). The longitude difference is wrapped.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class PerspectiveConicProj final : public ProjectionImpl {
 public:
  explicit PerspectiveConicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {
    const double phi1 = to_rad(p.kind.lat1), phi2 = to_rad(p.kind.lat2.value_or(p.kind.lat1));
    phig_ = (phi1 + phi2) / 2;
    const double delta = (phi2 - phi1) / 2;
    n_ = std::sin(phig_);
    cotg_ = 1 / std::tan(phig_);
    cosd_ = std::cos(delta);
    rho0_ = (cotg_ - std::tan(to_rad(p.lat0) - phig_)) * cosd_;
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double theta = n_ * wrap_pi(to_rad(lon) - lam0_);
    const double rho = (cotg_ - std::tan(to_rad(lat) - phig_)) * cosd_;
    return XY{fe_ + a_ * rho * std::sin(theta), fn_ + a_ * (rho0_ - rho * std::cos(theta))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = (x - fe_) / a_, d = rho0_ - (y - fn_) / a_;
    const double s = n_ < 0 ? -1.0 : 1.0;
    const double theta = std::atan2(s * xp, s * d);
    const double rho = s * std::hypot(xp, d);
    const double phi = phig_ + std::atan(cotg_ - rho / cosd_);
    return XY{to_deg(wrap_pi(lam0_ + theta / n_)), to_deg(phi)};
  }

 private:
  double lam0_, a_, fe_, fn_;
  double phig_ = 0, n_ = 0, cotg_ = 0, cosd_ = 0, rho0_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_perspective_conic(const ProjectionParams& p) {
  return make_impl<PerspectiveConicProj>(p);
}

}  // namespace kxprojection::projections

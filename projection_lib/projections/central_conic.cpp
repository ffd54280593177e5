// Central conic (spherical): the cone tangent at φ1, parallels projected
// from the centre of the sphere.
//
// Source: J. P. Snyder, Flattening the Earth (1993) (central
// perspective onto a tangent cone): ρ = cot φ1 − tan(φ − φ1), θ = λ sin φ1.
// The longitude difference is wrapped in both directions.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class CentralConicProj final : public ProjectionImpl {
 public:
  explicit CentralConicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing),
        phi1_(to_rad(p.kind.lat1)), cot1_(1 / std::tan(phi1_)), sin1_(std::sin(phi1_)) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    const double theta = wrap_pi(to_rad(lon) - lam0_) * sin1_;
    const double rho = cot1_ - std::tan(phi - phi1_);
    return XY{fe_ + a_ * rho * std::sin(theta), fn_ + a_ * (cot1_ - rho * std::cos(theta))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = (x - fe_) / a_, yp = cot1_ - (y - fn_) / a_;
    const double s = sin1_ < 0 ? -1.0 : 1.0;
    const double rho = s * std::hypot(xp, yp);
    const double phi = phi1_ - std::atan(rho - cot1_);
    const double lam = wrap_pi(lam0_ + std::atan2(s * xp, s * yp) / sin1_);
    return XY{to_deg(lam), to_deg(phi)};
  }

 private:
  double lam0_, a_, fe_, fn_, phi1_, cot1_, sin1_;
};

}  // namespace

ProjResult<ImplPtr> make_central_conic(const ProjectionParams& p) {
  return make_impl<CentralConicProj>(p);
}

}  // namespace kxprojection::projections

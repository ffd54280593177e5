// Bonne (spherical) with its standard parallel fixed at 45°, and the
// south-orientated form (both axes reflected about the false origin).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 19-1 to 19-5 (forward) and 19-6 to 19-9 (inverse).
// The longitude difference is wrapped in both directions.
#include "projection_lib/projections/axis_oriented.h"
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr double kPhi1 = 0.7853981633974483;
constexpr double kCot1 = 1.0000000000000002;

class BonneProj final : public ProjectionImpl {
 public:
  explicit BonneProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    const double rho = kCot1 + kPhi1 - phi;
    const double e = dlam * std::cos(phi) / rho;
    return XY{fe_ + a_ * rho * std::sin(e), fn_ + a_ * (kCot1 - rho * std::cos(e))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = (x - fe_) / a_, yp = (y - fn_) / a_;
    const double rho = std::hypot(xp, kCot1 - yp);
    const double phi = kCot1 + kPhi1 - rho;
    const double c = std::cos(phi);
    const double dlam = std::fabs(c) < 1e-15 ? 0.0 : rho * std::atan2(xp, kCot1 - yp) / c;
    return XY{to_deg(wrap_pi(lam0_ + dlam)), to_deg(phi)};
  }

 private:
  double lam0_, a_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_bonne(const ProjectionParams& p) { return make_impl<BonneProj>(p); }

ProjResult<ImplPtr> make_bonne_south(const ProjectionParams& p) {
  return make_axis_oriented(std::make_unique<const BonneProj>(p), p.false_easting,
                            p.false_northing, true, true);
}

}  // namespace kxprojection::projections

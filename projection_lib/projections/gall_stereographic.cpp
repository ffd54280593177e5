// Gall stereographic (spherical): a cylinder secant at ±45°, parallels
// projected stereographically.
//
// Source: J. Gall, "Use of cylindrical projections for geographical,
// astronomical, and scientific purposes", Scottish Geographical Magazine 1
// (1885); in the form x = R λ / √2, y = R (1 + √2/2) tan(φ/2) (J. P. Snyder,
// Flattening the Earth, 1993). The factor of y is 1 + √2/2: with
// 1 + √2 the map would not be the secant stereographic cylinder and would
// disagree with every other implementation of the projection by a factor
// of 1.41 in northing. The longitude difference is wrapped.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr double kXFactor = 0.7071067811865476;  // 1/√2
constexpr double kYFactor = 1.7071067811865475;  // 1 + √2/2

class GallStereographicProj final : public ProjectionImpl {
 public:
  explicit GallStereographicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    // The poles are finite lines of this cylinder.
    if (!(std::fabs(phi) <= kHalfPi)) {
      return kxbase::Err(ProjectionError::out_of_bounds("latitude outside valid range [-90, 90]"));
    }
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    return XY{fe_ + a_ * kXFactor * dlam, fn_ + a_ * kYFactor * std::tan(phi / 2)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double lam = wrap_pi(lam0_ + (x - fe_) / (a_ * kXFactor));
    const double phi = 2 * std::atan((y - fn_) / (kYFactor * a_));
    return XY{to_deg(lam), to_deg(phi)};
  }

 private:
  double lam0_, a_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_gall_stereographic(const ProjectionParams& p) {
  return make_impl<GallStereographicProj>(p);
}

}  // namespace kxprojection::projections

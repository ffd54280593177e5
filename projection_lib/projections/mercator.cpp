// Mercator (ellipsoidal, one standard parallel given as the scale on the
// equator; EPSG method 9804 and, with k0 from the standard parallel, 9805).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 7-6, 7-7 (forward) and 7-9, 7-11 (inverse). The
// poles are refused.
//
// Departure: the longitude difference is wrapped into [−180°, 180°] and the
// inverse returns a longitude in that range, as in PROJ: unwrapped, a point
// across the antimeridian from the central meridian lands a world away.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class MercatorProj final : public ProjectionImpl {
 public:
  explicit MercatorProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e_(p.ellipsoid.e), k0_(p.scale),
        fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) < kHalfPi)) {
      return kxbase::Err(ProjectionError::out_of_bounds("latitude ±90° is a singularity for Mercator"));
    }
    const double x = fe_ + wrap_pi(to_rad(lon) - lam0_) * a_ * k0_;
    // ln t with t = 1/iso_t: written through iso_t so sphere and ellipsoid share it.
    const double y = fn_ - a_ * k0_ * std::log(iso_t(phi, e_ < 1e-12 ? 0 : e_));
    return XY{x, y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double t = std::exp(-(y - fn_) / (a_ * k0_));
    const double phi = phi_from_t(t, e_ < 1e-12 ? 0 : e_);
    return XY{to_deg(wrap_pi(lam0_ + (x - fe_) / (a_ * k0_))), to_deg(phi)};
  }

 private:
  double lam0_, a_, e_, k0_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_mercator(const ProjectionParams& p) { return make_impl<MercatorProj>(p); }

}  // namespace kxprojection::projections

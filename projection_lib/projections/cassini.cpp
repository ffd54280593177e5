// Cassini–Soldner (ellipsoidal).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), pp. 94–95: forward eqs. 13-5 to 13-7, inverse eqs. 13-8
// to 13-11 with the footpoint latitude of eqs. 3-24 and 3-26. No scale
// factor is applied.
//
// Departure: the longitude difference is wrapped into [−180°, 180°] and the
// inverse returns a longitude in that range, as in PROJ: unwrapped, a point
// across the antimeridian from the central meridian lands a world away.
// Longitudes and latitudes of a magnitude no map could mean are refused.
#include <cmath>

#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class CassiniProj final : public ProjectionImpl {
 public:
  explicit CassiniProj(const ProjectionParams& p)
      : a_(p.ellipsoid.a),
        e2_(p.ellipsoid.e2),
        ep2_(p.ellipsoid.ep2),
        lon0_(to_rad(p.lon0)),
        fe_(p.false_easting),
        fn_(p.false_northing),
        m0_(meridian_arc(a_, e2_, to_rad(p.lat0))) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    const double s = std::sin(phi), c = std::cos(phi), t = std::tan(phi);
    const double n = a_ / std::sqrt(1 - e2_ * s * s);
    const double tt = t * t;
    const double cc = ep2_ * c * c;
    const double aa = wrap_pi(to_rad(lon) - lon0_) * c;
    const double a2 = aa * aa, a3 = a2 * aa, a4 = a3 * aa, a5 = a4 * aa;
    const double x = fe_ + n * (aa - tt * a3 / 6 - (8 - tt + 8 * cc) * tt * a5 / 120);
    const double y = fn_ + meridian_arc(a_, e2_, phi) - m0_ +
                     n * t * (a2 / 2 + (5 - tt + 6 * cc) * a4 / 24);
    return XY{x, y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    const double phi1 = footpoint_latitude(a_, e2_, m0_ + (y - fn_));
    const double s1 = std::sin(phi1), c1 = std::cos(phi1), t1 = std::tan(phi1);
    const double w = 1 - e2_ * s1 * s1;
    const double tt1 = t1 * t1;
    const double n1 = a_ / std::sqrt(w);
    const double r1 = a_ * (1 - e2_) / std::pow(w, 1.5);
    const double d = (x - fe_) / n1;
    const double d2 = d * d, d3 = d2 * d, d4 = d3 * d, d5 = d4 * d;
    const double phi = phi1 - (n1 * t1 / r1) * (d2 / 2 - (1 + 3 * tt1) * d4 / 24);
    const double lam = lon0_ + (d - tt1 * d3 / 3 + (1 + 3 * tt1) * tt1 * d5 / 15) / c1;
    return XY{to_deg(wrap_pi(lam)), to_deg(phi)};
  }

 private:
  double a_, e2_, ep2_, lon0_, fe_, fn_, m0_;
};

}  // namespace

ProjResult<ImplPtr> make_cassini(const ProjectionParams& p) { return make_impl<CassiniProj>(p); }

}  // namespace kxprojection::projections

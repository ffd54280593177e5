// Transverse Mercator (ellipsoidal), also UTM and the south-orientated form.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), pp. 60–64: meridian arc to e⁶ (eq. 3-21), forward series
// in A (eqs. 8-9, 8-10), footpoint latitude in e1 to sin 8μ (eqs. 3-24, 3-26)
// and inverse series in D (eqs. 8-17, 8-18). Nothing is iterated and no
// input is rejected: far from the central meridian the series simply lose
// accuracy. The longitude difference is not wrapped.
#include <cmath>

#include "projection_lib/projections/axis_oriented.h"
#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

namespace {

class TransverseMercatorProj final : public ProjectionImpl {
 public:
  explicit TransverseMercatorProj(const ProjectionParams& p)
      : a_(p.ellipsoid.a),
        e2_(p.ellipsoid.e2),
        ep2_(p.ellipsoid.ep2),
        lon0_(to_rad(p.lon0)),
        k0_(p.scale),
        fe_(p.false_easting),
        fn_(p.false_northing),
        m0_(meridian_arc(a_, e2_, to_rad(p.lat0))) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    const double phi = to_rad(lat);
    const double lam = to_rad(lon);
    const double s = std::sin(phi), c = std::cos(phi), t = std::tan(phi);
    const double n = a_ / std::sqrt(1 - e2_ * s * s);
    const double tt = t * t;
    const double cc = ep2_ * c * c;
    const double aa = (lam - lon0_) * c;
    const double a2 = aa * aa, a3 = a2 * aa, a4 = a3 * aa, a5 = a4 * aa, a6 = a5 * aa;
    const double x =
        fe_ + k0_ * n *
                  (aa + (1 - tt + cc) * a3 / 6 +
                   (5 - 18 * tt + tt * tt + 72 * cc - 58 * ep2_) * a5 / 120);
    const double y =
        fn_ + k0_ * (meridian_arc(a_, e2_, phi) - m0_ +
                     n * t *
                         (a2 / 2 + (5 - tt + 9 * cc + 4 * cc * cc) * a4 / 24 +
                          (61 - 58 * tt + tt * tt + 600 * cc - 330 * ep2_) * a6 / 720));
    return XY{x, y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    const double m = m0_ + (y - fn_) / k0_;
    const double phi1 = footpoint_latitude(a_, e2_, m);
    const double s1 = std::sin(phi1), c1 = std::cos(phi1), t1 = std::tan(phi1);
    const double w = 1 - e2_ * s1 * s1;
    const double cc1 = ep2_ * c1 * c1;
    const double tt1 = t1 * t1;
    const double n1 = a_ / std::sqrt(w);
    const double r1 = a_ * (1 - e2_) / std::pow(w, 1.5);
    const double d = (x - fe_) / (n1 * k0_);
    const double d2 = d * d, d3 = d2 * d, d4 = d3 * d, d5 = d4 * d, d6 = d5 * d;
    const double phi =
        phi1 - (n1 * t1 / r1) *
                   (d2 / 2 - (5 + 3 * tt1 + 10 * cc1 - 4 * cc1 * cc1 - 9 * ep2_) * d4 / 24 +
                    (61 + 90 * tt1 + 298 * cc1 + 45 * tt1 * tt1 - 252 * ep2_ - 3 * cc1 * cc1) *
                        d6 / 720);
    const double lam =
        lon0_ + (d - (1 + 2 * tt1 + cc1) * d3 / 6 +
                 (5 - 2 * cc1 + 28 * tt1 - 3 * cc1 * cc1 + 8 * ep2_ + 24 * tt1 * tt1) * d5 / 120) /
                    c1;
    return XY{to_deg(lam), to_deg(phi)};
  }

 private:
  double a_, e2_, ep2_, lon0_, k0_, fe_, fn_, m0_;
};

}  // namespace

ProjResult<ImplPtr> make_transverse_mercator(const ProjectionParams& p) {
  return make_impl<TransverseMercatorProj>(p);
}

ProjResult<ImplPtr> make_transverse_mercator_south(const ProjectionParams& p) {
  return make_axis_oriented(std::make_unique<const TransverseMercatorProj>(p), p.false_easting,
                            p.false_northing, true, true);
}

}  // namespace kxprojection::projections

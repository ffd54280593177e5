// American polyconic (ellipsoidal, EPSG method 9818; the sphere as e = 0).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 18-1 to 18-3 (forward) and the Newton iteration of
// eqs. 18-17 to 18-25 (inverse), with the exact derivative of the meridian
// arc, dM/dφ = a(1 − e²)/(1 − e² sin² φ)^1.5, in place of the series one.
// Departure: the ellipsoid is used for ellipsoidal CRSs (the spherical
// formulas put points of the EPSG polyconic grids kilometres off).
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr int kMaxIterations = 80;

class PolyconicProj final : public ProjectionImpl {
 public:
  explicit PolyconicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e2_(p.ellipsoid.e2), fe_(p.false_easting),
        fn_(p.false_northing), m0_(meridian_arc(a_, e2_, to_rad(p.lat0))) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    if (std::fabs(phi) < 1e-12) return XY{fe_ + a_ * dlam, fn_ - m0_};
    const double s = std::sin(phi);
    const double ncot = a_ / std::sqrt(1 - e2_ * s * s) / std::tan(phi);
    const double e = dlam * s;
    return XY{fe_ + ncot * std::sin(e),
              fn_ + meridian_arc(a_, e2_, phi) - m0_ + ncot * (1 - std::cos(e))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xa = (x - fe_) / a_;
    const double aa = (m0_ + (y - fn_)) / a_;
    if (std::fabs(aa) < 1e-12) return XY{to_deg(wrap_pi(lam0_ + xa)), 0.0};
    const double b = xa * xa + aa * aa;
    double phi = aa;
    for (int i = 0; i < kMaxIterations; ++i) {
      phi = std::clamp(phi, -kHalfPi + 1e-10, kHalfPi - 1e-10);
      const double s = std::sin(phi), s2phi = std::sin(2 * phi);
      const double w = 1 - e2_ * s * s;
      const double c = std::sqrt(w) * std::tan(phi);
      const double mn = meridian_arc(a_, e2_, phi) / a_;
      const double ma = (1 - e2_) / (w * std::sqrt(w));
      const double num = aa * (c * mn + 1) - mn - 0.5 * (mn * mn + b) * c;
      const double den = e2_ * s2phi * (mn * mn + b - 2 * aa * mn) / (4 * c) +
                         (aa - mn) * (c * ma - 2 / s2phi) - ma;
      const double step = num / den;
      if (!std::isfinite(step)) break;
      phi -= step;
      if (std::fabs(step) < 1e-13) {
        const double sp = std::sin(phi);
        const double cc = std::sqrt(1 - e2_ * sp * sp) * std::tan(phi);
        const double lam = asin_clamped(xa * cc) / sp;
        return XY{to_deg(wrap_pi(lam0_ + lam)), to_deg(phi)};
      }
    }
    return kxbase::Err(ProjectionError::convergence_failure(kMaxIterations));
  }

 private:
  double lam0_, a_, e2_, fe_, fn_, m0_;
};

}  // namespace

ProjResult<ImplPtr> make_polyconic(const ProjectionParams& p) { return make_impl<PolyconicProj>(p); }

}  // namespace kxprojection::projections

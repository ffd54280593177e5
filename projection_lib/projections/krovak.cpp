// Krovak (oblique conformal conic on the Gaussian sphere; EPSG method 1041,
// "Krovak (North Orientated)": easting and northing are the negated westing
// and southing).
//
// Source: EPSG Guidance Note 7-2, "Krovak", with the pseudo standard parallel
// S0 = 78.5° and the co-latitude of the cone axis αc fixed. The constants
// n = sin S0, tan S0 and tan(S0/2 + π/4) are the literal values of the
// national definition, which differ in their last digits from what the
// functions of 78.5° give; they are used as they are. The Gaussian sphere
// has radius √(ρ0 ν0) = a √(1 − e²)/(1 − e² sin² φc).
//
// Those constants belong to the Bessel 1841 ellipsoid, so the projection runs
// on Bessel whatever ellipsoid the CRS names (as the reference implementations
// do); the CRS's ellipsoid is used only by the datum step around it.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr double kN = 0.9799247046208299;         // sin S0
constexpr double kAlphaC = 0.5286277629901566;    // co-latitude of the cone axis
constexpr double kTanS0 = 4.915157031071239;      // tan S0
constexpr double kTanHalfS0 = 9.93100876732591;   // tan(S0/2 + π/4)
constexpr int kMaxIterations = 100;

const Ellipsoid& bessel() {
  static const Ellipsoid e = Ellipsoid::from_a_inv_f("Bessel 1841", 6377397.155, 299.1528128);
  return e;
}

class KrovakProj final : public ProjectionImpl {
 public:
  explicit KrovakProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(bessel().a), e_(bessel().e), fe_(p.false_easting), fn_(p.false_northing) {
    const double e2 = bessel().e2, phic = to_rad(p.lat0);
    const double sc = std::sin(phic), cc = std::cos(phic);
    b_ = std::sqrt(1 + e2 * cc * cc * cc * cc / (1 - e2));
    const double gamma0 = std::asin(sc / b_);
    t0_ = std::tan(kQuarterPi + gamma0 / 2) * std::pow((1 + e_ * sc) / (1 - e_ * sc), e_ * b_ / 2) /
          std::pow(std::tan(phic / 2 + kQuarterPi), b_);
    r0_ = p.scale * std::sqrt(1 - e2) / (1 - e2 * sc * sc) / kTanS0;
    cos_ac_ = std::cos(kAlphaC);
    sin_ac_ = std::sin(kAlphaC);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) < kHalfPi)) return latitude_range_error();
    const double s = e_ * std::sin(phi);
    const double u = 2 * (std::atan(t0_ * std::pow(std::tan(phi / 2 + kQuarterPi), b_) /
                                    std::pow((1 + s) / (1 - s), e_ * b_ / 2)) -
                          kQuarterPi);
    const double v = b_ * wrap_pi(lam0_ - to_rad(lon));
    const double t = asin_clamped(cos_ac_ * std::sin(u) + sin_ac_ * std::cos(u) * std::cos(v));
    if (std::fabs(std::cos(t)) < 1e-12) {
      return kxbase::Err(ProjectionError::singular_point("Krovak forward singularity near cone pole"));
    }
    const double d = asin_clamped(std::cos(u) * std::sin(v) / std::cos(t));
    const double theta = kN * d;
    const double r = r0_ * std::pow(kTanHalfS0, kN) / std::pow(std::tan(t / 2 + kQuarterPi), kN);
    return XY{fe_ - a_ * r * std::sin(theta), fn_ - a_ * r * std::cos(theta)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double pp = -(x - fe_) / a_, qq = -(y - fn_) / a_;
    const double r = std::hypot(pp, qq);
    const double d = std::atan2(pp, qq) / kN;
    const double t = r == 0 ? kHalfPi : 2 * std::atan(std::pow(r0_ / r, 1 / kN) * kTanHalfS0) - kHalfPi;
    const double u = asin_clamped(cos_ac_ * std::sin(t) - sin_ac_ * std::cos(t) * std::cos(d));
    const double v = asin_clamped(std::cos(t) * std::sin(d) / std::cos(u));
    const double lam = lam0_ - v / b_;
    const double k = std::pow(t0_, -1 / b_) * std::pow(std::tan(u / 2 + kQuarterPi), 1 / b_);
    double phi = u;
    for (int i = 0; i < kMaxIterations; ++i) {
      const double s = e_ * std::sin(phi);
      const double next = 2 * (std::atan(k * std::pow((1 + s) / (1 - s), e_ / 2)) - kQuarterPi);
      if (std::fabs(phi - next) < 1e-15) return XY{to_deg(wrap_pi(lam)), to_deg(next)};
      phi = next;
    }
    return kxbase::Err(ProjectionError::convergence_failure(kMaxIterations));
  }

 private:
  double lam0_, a_, e_, fe_, fn_;
  double b_ = 1, t0_ = 1, r0_ = 0, cos_ac_ = 1, sin_ac_ = 0;
};

}  // namespace

// The false origin belongs to the southing and westing grid (EPSG 9819:
// westing = Yp + FE, southing = Xp + FN); the north-orientated grid is that
// grid negated (EPSG 1041), so its false origin counts against it. The
// southing/westing grid is this one reflected about the false origin
// (make_grid_axes), which gives Yp + FE itself.
ProjResult<ImplPtr> make_krovak(const ProjectionParams& p) {
  if (p.kind.axes != GridAxes::EastNorth) return make_impl<KrovakProj>(p);
  ProjectionParams north = p;
  north.false_easting = -p.false_easting;
  north.false_northing = -p.false_northing;
  return make_impl<KrovakProj>(north);
}

}  // namespace kxprojection::projections

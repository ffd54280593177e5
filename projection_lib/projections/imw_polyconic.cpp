// International Map of the World polyconic (ellipsoidal), the modified
// polyconic of the 1:1,000,000 sheets.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), the modified polyconic of the International Map of the
// World (pp. 131-133), after the 1962 specification: two parallels φ1 < φ2
// of the sheet are true to scale, and so are the meridians ±λ1 from the
// centre (2°, 4° or 8° by the sheet's latitude unless given). Each parallel
// is the circle of radius N cot φ about its apex; a point lies where the
// parallel's circle meets the straight line between the points of its
// meridian on the two standard parallels, the parallel's centre placed by
// the meridian distance M(φ) between M(φ1) and M(φ2). The inverse iterates
// latitude and longitude by the ratios of the forward's offsets, at most
// 1000 steps, to 1e-10 of the semi-major axis. The meridian distance is
// Karney's n-series (MeridianArc).
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

enum class Zero { None, Phi1, Phi2 };

class ImwPolyconic final : public ProjectionImpl {
 public:
  ImwPolyconic(const ProjectionParams& p, double phi1, double phi2, double lam1)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), es_(p.ellipsoid.e2), fe_(p.false_easting),
        fn_(p.false_northing), arc_(1.0, p.ellipsoid.e2), phi1_(phi1), phi2_(phi2) {
    double x1 = 0, y1 = 0, x2 = 0, t2 = 0;
    if (phi1 != 0) {
      parallel(phi1, lam1, x1, y1, sphi1_, r1_);
    } else {
      zero_ = Zero::Phi1;
      x1 = lam1;
    }
    if (phi2 != 0) {
      parallel(phi2, lam1, x2, t2, sphi2_, r2_);
    } else {
      zero_ = Zero::Phi2;
      x2 = lam1;
    }
    const double m1 = arc_.arc(phi1), m2 = arc_.arc(phi2);
    double t = m2 - m1;
    const double s = x2 - x1;
    const double y2 = std::sqrt(t * t - s * s) + y1;
    c2_ = y2 - t2;
    t = 1 / t;
    p_ = (m2 * y1 - m1 * y2) * t;
    q_ = (y2 - y1) * t;
    pp_ = (m2 * x1 - m1 * x2) * t;
    qp_ = (x2 - x1) * t;
  }

  bool valid() const { return std::isfinite(c2_) && std::isfinite(p_) && std::isfinite(pp_); }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    if (!(std::fabs(lat) <= 90)) return latitude_range_error();
    double yc = 0;
    const XY u = locate(wrap_pi(to_rad(lon) - lam0_), to_rad(lat), yc);
    if (!std::isfinite(u.x) || !std::isfinite(u.y)) return off_map();
    return XY{fe_ + a_ * u.x, fn_ + a_ * u.y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xs = (x - fe_) / a_, ys = (y - fn_) / a_;
    constexpr double kTol = 1e-10;
    double phi = phi2_, lam = xs / std::cos(phi2_), yc = 0;
    XY t{HUGE_VAL, HUGE_VAL};
    for (int i = 0; i < 1000 && !(std::fabs(t.x - xs) <= kTol && std::fabs(t.y - ys) <= kTol); ++i) {
      t = locate(lam, phi, yc);
      if (!std::isfinite(t.x) || !std::isfinite(t.y)) return off_map();
      const double denom = t.y - yc;
      if (denom != 0 || std::fabs(t.y - ys) > kTol) phi = (phi - phi1_) * (ys - yc) / denom + phi1_;
      if (t.x != 0 && std::fabs(t.x - xs) > kTol) lam = lam * xs / t.x;
      if (!std::isfinite(phi) || !std::isfinite(lam)) return off_map();
    }
    if (!(std::fabs(t.x - xs) <= kTol && std::fabs(t.y - ys) <= kTol)) {
      return kxbase::Err(ProjectionError::convergence_failure(1000));
    }
    if (!(std::fabs(phi) <= kHalfPi)) return off_map();
    return XY{to_deg(wrap_pi(lam0_ + lam)), to_deg(phi)};
  }

 private:
  static ProjResult<XY> off_map() {
    return kxbase::Err(ProjectionError::out_of_bounds("point outside the International Map of the World polyconic"));
  }

  // The point of the standard parallel φ at the standard meridian λ1.
  void parallel(double phi, double lam1, double& x, double& y, double& sp, double& r) const {
    sp = std::sin(phi);
    r = 1 / (std::tan(phi) * std::sqrt(1 - es_ * sp * sp));
    const double f = lam1 * sp;
    y = r * (1 - std::cos(f));
    x = r * std::sin(f);
  }

  // (x, y) on the unit ellipsoid of (λ, φ) in radians from the central
  // meridian; yc is the y of the meridian's point on the first parallel.
  XY locate(double lam, double phi, double& yc) const {
    if (phi == 0) return XY{lam, 0};
    const double sp = std::sin(phi);
    const double m = arc_.arc(phi);
    const double xa = pp_ + qp_ * m, ya = p_ + q_ * m;
    const double r = 1 / (std::tan(phi) * std::sqrt(1 - es_ * sp * sp));
    double c = std::sqrt(r * r - xa * xa);
    if (phi < 0) c = -c;
    c += ya - r;
    double xb = 0, yb = 0, xc = 0;
    if (zero_ == Zero::Phi2) {
      xb = lam;
      yb = c2_;
    } else {
      const double t = lam * sphi2_;
      xb = r2_ * std::sin(t);
      yb = c2_ + r2_ * (1 - std::cos(t));
    }
    if (zero_ == Zero::Phi1) {
      xc = lam;
      yc = 0;
    } else {
      const double t = lam * sphi1_;
      xc = r1_ * std::sin(t);
      yc = r1_ * (1 - std::cos(t));
    }
    const double d = (xb - xc) / (yb - yc);
    const double b = xc + d * (c + r - yc);
    double x = d * std::sqrt(r * r * (1 + d * d) - b * b);
    if (phi > 0) x = -x;
    x = (b + x) / (1 + d * d);
    double y = std::sqrt(r * r - x * x);
    if (phi > 0) y = -y;
    return XY{x, y + c + r};
  }

  double lam0_, a_, es_, fe_, fn_;
  MeridianArc arc_;
  double phi1_, phi2_;
  Zero zero_ = Zero::None;
  double sphi1_ = 0, sphi2_ = 0, r1_ = 0, r2_ = 0, c2_ = 0, p_ = 0, q_ = 0, pp_ = 0, qp_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_imw_polyconic(const ProjectionParams& p) {
  double phi1 = to_rad(p.kind.lat1), phi2 = to_rad(p.kind.lat2.value_or(0));
  const double del = 0.5 * (phi2 - phi1), sig = 0.5 * (phi2 + phi1);
  if (!(std::fabs(del) >= 1e-10) || !(std::fabs(sig) >= 1e-10) || !(std::fabs(phi1) < kHalfPi) ||
      !(std::fabs(phi2) < kHalfPi)) {
    return kxbase::Err(ProjectionError::invalid_param(
        "lat_1", "the two standard parallels must differ, lie off the poles and not be symmetric about the equator"));
  }
  if (phi2 < phi1) std::swap(phi1, phi2);
  double lam1 = to_rad(p.kind.lon1);
  if (p.kind.lon1 == 0) {
    // The sheets' standard meridians by their mean latitude.
    const double mean = std::fabs(to_deg(sig));
    lam1 = to_rad(mean <= 60 ? 2.0 : mean <= 76 ? 4.0 : 8.0);
  }
  auto impl = std::make_unique<const ImwPolyconic>(p, phi1, phi2, lam1);
  if (!impl->valid()) return kxbase::Err(ProjectionError::invalid_param("lon_1", "the sheet's standard meridian is too far out"));
  return ImplPtr(std::move(impl));
}

}  // namespace kxprojection::projections

// Gnomonic, any aspect: on the sphere by Snyder's formulas, on the
// ellipsoid as the geodesic gnomonic.
//
// Sources: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 22-2 to 22-5 (forward) and 22-14 to 22-16
// (inverse); C. F. F. Karney, "Algorithms for geodesics", J. Geodesy 87
// (2013) 43–55, sect. 8: a point at the end of the geodesic from the centre
// with azimuth α₁ lies at ρ = m₁₂/M₁₂ along α₁ (reduced length m₁₂ and
// geodesic scale M₁₂, eq. 38 and the Jacobi solutions behind it), and lies
// beyond the horizon where M₁₂ ≤ 0; the inverse runs Newton's method on the
// arc with dρ/ds = 1/M₁₂². The geodesic itself (its auxiliary-sphere arc
// and azimuth) is T. Vincenty's, Survey Review 23 (1975) 88–93.
// Departure: J(σ) = ∫₀^σ k² sin²t / √(1 + k² sin²t) dt is summed as the
// binomial series of the integrand in k² sin²t (each power integrated in
// closed form) instead of Karney's Fourier series.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class GnomonicProj final : public ProjectionImpl {
 public:
  explicit GnomonicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), sin0_(std::sin(phi0_)), cos0_(std::cos(phi0_)),
        a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat), dlam = to_rad(lon) - lam0_;
    const double cp = std::cos(phi), sp = std::sin(phi), cl = std::cos(dlam);
    const double c = sin0_ * sp + cos0_ * cp * cl;
    if (!(c > 1e-15)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point is on or beyond the gnomonic horizon"));
    }
    return XY{fe_ + a_ * cp * std::sin(dlam) / c, fn_ + a_ * (cos0_ * sp - sin0_ * cp * cl) / c};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    if (rho < 1e-15) return XY{to_deg(lam0_), to_deg(phi0_)};
    const double c = std::atan(rho / a_);
    const double sc = std::sin(c), cc = std::cos(c);
    const double phi = asin_clamped(cc * sin0_ + yp * sc * cos0_ / rho);
    const double lam = lam0_ + std::atan2(xp * sc, rho * cos0_ * cc - yp * sin0_ * sc);
    return XY{to_deg(wrap_pi(lam)), to_deg(phi)};
  }

 private:
  double lam0_, phi0_, sin0_, cos0_, a_, fe_, fn_;
};

// The geodesic gnomonic on an ellipsoid of semi-minor axis b.
class EllipsoidalGnomonicProj final : public ProjectionImpl {
 public:
  explicit EllipsoidalGnomonicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), f_(p.ellipsoid.f), b_(p.ellipsoid.b),
        ep2_(p.ellipsoid.ep2), fe_(p.false_easting), fn_(p.false_northing) {
    u1_ = std::atan((1 - f_) * std::tan(phi0_));
    su1_ = std::sin(u1_);
    cu1_ = std::cos(u1_);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double big_l = wrap_pi(to_rad(lon) - lam0_);
    const double u2 = std::atan((1 - f_) * std::tan(phi));
    const double su2 = std::sin(u2), cu2 = std::cos(u2);
    // Vincenty's iteration on the auxiliary-sphere longitude.
    double lam = big_l, sigma = 0;
    bool converged = false;
    for (int i = 0; i < 200; ++i) {
      const double sl = std::sin(lam), cl = std::cos(lam);
      const double sin_s = std::hypot(cu2 * sl, cu1_ * su2 - su1_ * cu2 * cl);
      if (sin_s == 0) {
        if (su1_ * su2 + cu1_ * cu2 * cl > 0) return XY{fe_, fn_};  // the centre
        break;                                                       // its antipode
      }
      const double cos_s = su1_ * su2 + cu1_ * cu2 * cl;
      sigma = std::atan2(sin_s, cos_s);
      const double sin_a = cu1_ * cu2 * sl / sin_s, cos2a = 1 - sin_a * sin_a;
      const double cos2sm = cos2a != 0 ? cos_s - 2 * su1_ * su2 / cos2a : 0;
      const double c = f_ / 16 * cos2a * (4 + f_ * (4 - 3 * cos2a));
      const double next =
          big_l + (1 - c) * f_ * sin_a * (sigma + c * sin_s * (cos2sm + c * cos_s * (-1 + 2 * cos2sm * cos2sm)));
      const double d = next - lam;
      lam = next;
      if (!std::isfinite(lam)) break;
      if (std::fabs(d) < 1e-14) {
        converged = true;
        break;
      }
    }
    if (!converged) return beyond_horizon();
    const double az = std::atan2(cu2 * std::sin(lam), cu1_ * su2 - su1_ * cu2 * std::cos(lam));
    const Line line = line_of(az);
    const Jacobi j = jacobi(line, sigma);
    if (!(j.big_m > 0)) return beyond_horizon();
    const double rho = j.m / j.big_m;
    return XY{fe_ + rho * std::sin(az), fn_ + rho * std::cos(az)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    if (rho == 0) return XY{to_deg(lam0_), to_deg(phi0_)};
    const double az = std::atan2(xp, yp);
    const Line line = line_of(az);
    // Newton's method on the arc σ₁₂ for M₁₂/m₁₂ = 1/ρ, which stays smooth
    // up to and across the horizon (ρ itself grows without bound there):
    // d(M₁₂/m₁₂)/dσ = −(ds/dσ)/m₁₂² with ds/dσ = b √(1 + k² sin² σ₂). A step
    // that crosses the horizon or the centre is halved.
    double sigma = std::atan(rho / b_);
    // The sphere's arc may lie past the ellipsoid's horizon for far points.
    for (int h = 0; h < 60 && !(jacobi(line, sigma).big_m > 0); ++h) sigma *= 0.9;
    bool converged = false;
    for (int i = 0; i < 40; ++i) {
      const Jacobi j = jacobi(line, sigma);
      const double s2 = std::sin(line.sigma1 + sigma);
      const double step = (j.big_m / j.m - 1 / rho) * j.m * j.m / (b_ * std::sqrt(1 + line.k2 * s2 * s2));
      if (!std::isfinite(step)) break;
      double next = sigma + step;
      for (int h = 0; h < 60 && !(next > 0 && jacobi(line, next).big_m > 0); ++h) next = (sigma + next) / 2;
      sigma = next;
      if (std::fabs(step) < 1e-15) {
        converged = true;
        break;
      }
    }
    if (!converged || !(jacobi(line, sigma).big_m > 0)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point has no geodesic gnomonic inverse"));
    }
    // The end point of the geodesic (Vincenty's direct problem after σ).
    const double sin_s = std::sin(sigma), cos_s = std::cos(sigma);
    const double sa1 = std::sin(az), ca1 = std::cos(az);
    const double cos2sm = std::cos(2 * line.sigma1 + sigma);
    const double tmp = su1_ * sin_s - cu1_ * cos_s * ca1;
    const double phi = std::atan2(su1_ * cos_s + cu1_ * sin_s * ca1, (1 - f_) * std::hypot(line.sin_a0, tmp));
    const double omega = std::atan2(sin_s * sa1, cu1_ * cos_s - su1_ * sin_s * ca1);
    const double cos2a = 1 - line.sin_a0 * line.sin_a0;
    const double c = f_ / 16 * cos2a * (4 + f_ * (4 - 3 * cos2a));
    const double lam = lam0_ + omega - (1 - c) * f_ * line.sin_a0 *
                                          (sigma + c * sin_s * (cos2sm + c * cos_s * (-1 + 2 * cos2sm * cos2sm)));
    return XY{to_deg(wrap_pi(lam)), to_deg(phi)};
  }

 private:
  // The geodesic leaving the centre at azimuth α₁: sin α₀, k² = e′² cos² α₀
  // and the arc σ₁ from its equator crossing to the centre.
  struct Line {
    double sin_a0, k2, sigma1, j1;
  };
  struct Jacobi {
    double m, big_m;
  };

  Line line_of(double az) const {
    Line l{};
    l.sin_a0 = std::sin(az) * cu1_;
    l.k2 = ep2_ * (1 - l.sin_a0 * l.sin_a0);
    l.sigma1 = std::atan2(std::tan(u1_), std::cos(az));
    l.j1 = integral_j(l.sigma1, l.k2);
    return l;
  }

  // J(σ) = ∫₀^σ k² sin²t / √(1 + k² sin²t) dt as Σₙ C(−½, n) k^{2n+2}
  // S_{n+1}(σ), with S_m = ∫₀^σ sin^{2m} t dt by its recurrence.
  static double integral_j(double sigma, double k2) {
    const double s = std::sin(sigma), c = std::cos(sigma);
    double sm = sigma;    // S_0
    double pw = s;        // sin^{2m−1}
    double coef = 1;      // C(−½, n)
    double kp = k2;       // k^{2n+2}
    double sum = 0;
    for (int n = 0; n < 200; ++n) {
      const int m = n + 1;
      sm = -pw * c / (2 * m) + (2.0 * m - 1) / (2 * m) * sm;
      pw *= s * s;
      const double term = coef * kp * sm;
      sum += term;
      if (std::fabs(term) <= 1e-17 * (std::fabs(sum) + 1e-300) || std::fabs(kp) < 1e-300) break;
      coef *= -(2.0 * m - 1) / (2.0 * m);
      kp *= k2;
    }
    return sum;
  }

  // m₁₂ and M₁₂ over the arc σ₁₂ from the centre. y(σ) = w sin σ − cos σ J(σ)
  // and cos σ solve the Jacobi equation along the line (w = √(1 + k² sin² σ)).
  Jacobi jacobi(const Line& l, double sigma12) const {
    const double s1 = l.sigma1, s2 = l.sigma1 + sigma12;
    const double ss1 = std::sin(s1), cs1 = std::cos(s1), ss2 = std::sin(s2), cs2 = std::cos(s2);
    const double w1 = std::sqrt(1 + l.k2 * ss1 * ss1), w2 = std::sqrt(1 + l.k2 * ss2 * ss2);
    const double j2 = integral_j(s2, l.k2);
    const double y1 = w1 * ss1 - cs1 * l.j1, y2 = w2 * ss2 - cs2 * j2;
    const double dy1 = l.k2 * ss1 * cs1 / w1 * ss1 + ss1 * l.j1 + cs1 / w1;  // dy/dσ at σ₁
    return Jacobi{b_ * (cs1 * y2 - y1 * cs2), (dy1 * cs2 + ss1 * y2) / (dy1 * cs1 + ss1 * y1)};
  }

  static kxbase::Unexpected<ProjectionError> beyond_horizon() {
    return kxbase::Err(ProjectionError::out_of_bounds("point is on or beyond the gnomonic horizon"));
  }

  double lam0_, phi0_, f_, b_, ep2_, fe_, fn_;
  double u1_ = 0, su1_ = 0, cu1_ = 1;
};

}  // namespace

ProjResult<ImplPtr> make_gnomonic(const ProjectionParams& p) {
  if (p.ellipsoid.e2 < 1e-24) return make_impl<GnomonicProj>(p);
  return make_impl<EllipsoidalGnomonicProj>(p);
}

}  // namespace kxprojection::projections

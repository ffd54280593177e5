// Equal Earth (ellipsoidal through the authalic latitude; the sphere as
// e = 0).
//
// Source: B. Šavrič, T. Patterson and B. Jenny, "The Equal Earth map
// projection", International Journal of Geographical Information Science 33
// (2019) 454–465, eqs. 1–5 (forward, inverse by Newton's method on θ); the
// authalic latitude of J. P. Snyder, Map Projections — A Working Manual,
// USGS Professional Paper 1395 (1987), eqs. 3-11, 3-12 and 3-16. The
// longitude is not wrapped in either direction.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr double kA1 = 1.340264, kA2 = -0.081106, kA3 = 0.000893, kA4 = 0.003796;
constexpr double kM = 0.8660254037844386;  // √3/2

double poly(double t) {
  const double t2 = t * t, t6 = t2 * t2 * t2;
  return t * (kA1 + kA2 * t2 + t6 * (kA3 + kA4 * t2));
}
double poly_d(double t) {
  const double t2 = t * t, t6 = t2 * t2 * t2;
  return kA1 + 3 * kA2 * t2 + t6 * (7 * kA3 + 9 * kA4 * t2);
}

class EqualEarthProj final : public ProjectionImpl {
 public:
  explicit EqualEarthProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), fe_(p.false_easting), fn_(p.false_northing),
        e_(std::fabs(p.ellipsoid.e) < 1e-15 ? 0 : p.ellipsoid.e) {
    qp_ = q_auth(1.0, e_);
    rq_ = p.ellipsoid.a * std::sqrt(0.5 * qp_);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double lam = wrap_pi(to_rad(lon) - lam0_);
    const double s = std::clamp(q_auth(std::sin(to_rad(lat)), e_) / qp_, -1.0, 1.0);
    const double theta = std::asin(s * kM);
    return XY{fe_ + rq_ * std::cos(theta) * lam / (poly_d(theta) * kM), fn_ + rq_ * poly(theta)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    // On and beyond the polar line the latitude is the pole itself (the
    // asin below would leave it about 1e-5° short there).
    static const double y_max = poly(kPi / 3);
    const double yy = std::clamp((y - fn_) / rq_, -y_max, y_max);
    double theta = yy;
    for (int i = 0; i < 12; ++i) {
      const double d = (poly(theta) - yy) / poly_d(theta);
      theta -= d;
      if (!(std::fabs(d) >= 1e-11)) break;
    }
    const double c = std::cos(theta);
    if (std::fabs(c) < 1e-15) {
      return kxbase::Err(ProjectionError::out_of_bounds("Equal Earth inverse near singularity"));
    }
    const double lam = poly_d(theta) * ((x - fe_) / rq_ * kM) / c;
    const double sin_beta = std::clamp(std::sin(theta) / kM, -1.0, 1.0);
    const double phi = std::fabs(yy) >= y_max ? std::copysign(kHalfPi, yy) : phi_from_q(qp_ * sin_beta, e_, qp_);
    return XY{to_deg(wrap_pi(lam + lam0_)), to_deg(phi)};
  }

 private:
  double lam0_, fe_, fn_, e_;
  double qp_ = 2, rq_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_equal_earth(const ProjectionParams& p) { return make_impl<EqualEarthProj>(p); }

}  // namespace kxprojection::projections

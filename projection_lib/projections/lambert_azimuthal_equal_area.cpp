// Lambert azimuthal equal-area (ellipsoidal, all aspects; EPSG method 9820,
// the sphere as e = 0).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 24-2 to 24-15 (oblique and equatorial aspects
// through the authalic latitude β) and 24-16 to 24-20 (polar aspects);
// EPSG Guidance Note 7-2, method 9820.
// Departure: ellipsoidal CRSs are projected on the ellipsoid; the spherical
// formulas with radius a put points of EPSG:3035 or the polar grids 3571–3576
// and 6931/6932 kilometres from their registry coordinates.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

enum class Aspect { North, South, Oblique };

class LambertAzimuthalEqualAreaProj final : public ProjectionImpl {
 public:
  explicit LambertAzimuthalEqualAreaProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e_(p.ellipsoid.e < 1e-12 ? 0 : p.ellipsoid.e),
        fe_(p.false_easting), fn_(p.false_northing) {
    const double phi0 = to_rad(p.lat0);
    qp_ = q_auth(1.0, e_);
    rq_ = a_ * std::sqrt(qp_ / 2);
    if (std::fabs(phi0) > kHalfPi - 1e-10) {
      aspect_ = phi0 > 0 ? Aspect::North : Aspect::South;
    } else {
      const double beta0 = std::asin(q_auth(std::sin(phi0), e_) / qp_);
      sin_b0_ = std::sin(beta0);
      cos_b0_ = std::cos(beta0);
      d_ = a_ * m_par(phi0, e_ * e_) / (rq_ * cos_b0_);
    }
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dlam = to_rad(lon) - lam0_;
    const double q = q_auth(std::sin(phi), e_);
    if (aspect_ != Aspect::Oblique) {
      const bool north = aspect_ == Aspect::North;
      const double rho = a_ * std::sqrt(std::max(0.0, north ? qp_ - q : qp_ + q));
      return XY{fe_ + rho * std::sin(dlam), fn_ + (north ? -rho : rho) * std::cos(dlam)};
    }
    const double sb = std::clamp(q / qp_, -1.0, 1.0);
    const double cb = std::sqrt(1 - sb * sb);
    const double cl = std::cos(dlam);
    const double denom = 1 + sin_b0_ * sb + cos_b0_ * cb * cl;
    if (!(denom > 1e-15)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point is the antipode of the projection centre"));
    }
    const double b = rq_ * std::sqrt(2 / denom);
    return XY{fe_ + b * d_ * cb * std::sin(dlam), fn_ + (b / d_) * (cos_b0_ * sb - sin_b0_ * cb * cl)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    if (aspect_ != Aspect::Oblique) {
      const bool north = aspect_ == Aspect::North;
      const double rho = std::hypot(xp, yp);
      if (rho < 1e-12) return XY{to_deg(lam0_), north ? 90.0 : -90.0};
      const double q = (north ? 1 : -1) * (qp_ - rho * rho / (a_ * a_));
      if (q < -qp_ * (1 + 1e-12) || q > qp_ * (1 + 1e-12)) {
        return kxbase::Err(ProjectionError::out_of_bounds("point outside Lambert azimuthal equal-area disk"));
      }
      const double lam = lam0_ + (north ? std::atan2(xp, -yp) : std::atan2(xp, yp));
      return XY{to_deg(wrap_pi(lam)), to_deg(phi_from_q(q, e_, qp_))};
    }
    const double xd = xp / d_, yd = yp * d_;
    const double rho = std::hypot(xd, yd);
    if (rho < 1e-12) return XY{to_deg(lam0_), to_deg(phi_from_q(qp_ * sin_b0_, e_, qp_))};
    const double arg = rho / (2 * rq_);
    if (arg > 1 + 1e-12) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside Lambert azimuthal equal-area disk"));
    }
    const double c = 2 * asin_clamped(arg);
    const double sc = std::sin(c), cc = std::cos(c);
    const double sb = std::clamp(cc * sin_b0_ + yd * sc * cos_b0_ / rho, -1.0, 1.0);
    const double lam = lam0_ + std::atan2(xd * sc, rho * cos_b0_ * cc - yd * sin_b0_ * sc);
    return XY{to_deg(wrap_pi(lam)), to_deg(phi_from_q(qp_ * sb, e_, qp_))};
  }

 private:
  double lam0_, a_, e_, fe_, fn_;
  double qp_ = 2, rq_ = 0, sin_b0_ = 0, cos_b0_ = 1, d_ = 1;
  Aspect aspect_ = Aspect::Oblique;
};

}  // namespace

ProjResult<ImplPtr> make_lambert_azimuthal_equal_area(const ProjectionParams& p) {
  return make_impl<LambertAzimuthalEqualAreaProj>(p);
}

}  // namespace kxprojection::projections

// Hotine oblique Mercator (ellipsoidal; EPSG method 9815, "variant B":
// the false origin at the projection centre), the sphere as e = 0.
//
// Source: EPSG Guidance Note 7-2, "Hotine Oblique Mercator (variant B)",
// after M. Hotine, "The orthomorphic projection of the spheroid", Empire
// Survey Review 8–9 (1946–47), through the aposphere of constant total
// curvature (constants B, A, t0, D, F, H, γ0, λ0, uc); the latitude of the
// inverse comes from Snyder's t (J. P. Snyder, Map Projections — A Working
// Manual, USGS Professional Paper 1395, eq. 7-9).
// Departure: the projection is made on the ellipsoid. The spherical
// construction with radius a puts points of the RSO and HOM grids hundreds
// of metres from their registry coordinates. The EPSG "variant A" codes
// (false origin at the natural origin) are this projection with the false
// origin moved by uc along the rotated u axis.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class HotineObliqueMercatorProj final : public ProjectionImpl {
 public:
  explicit HotineObliqueMercatorProj(const ProjectionParams& p)
      : e_(p.ellipsoid.e < 1e-12 ? 0 : p.ellipsoid.e), fe_(p.false_easting), fn_(p.false_northing) {
    const double e2 = e_ * e_;
    const double phic = to_rad(p.lat0), lamc = to_rad(p.lon0);
    const double alpha = to_rad(p.kind.azimuth);
    const double gammac = to_rad(p.kind.rectified_grid_angle.value_or(p.kind.azimuth));
    const double sc = std::sin(phic), cc = std::cos(phic);
    b_ = std::sqrt(1 + e2 * cc * cc * cc * cc / (1 - e2));
    a_ = p.ellipsoid.a * b_ * p.scale * std::sqrt(1 - e2) / (1 - e2 * sc * sc);
    const double t0 = iso_t(phic, e_);
    const double d = b_ * std::sqrt(1 - e2) / (cc * std::sqrt(1 - e2 * sc * sc));
    const double d2m1 = std::max(0.0, d * d - 1);
    const double f = d + std::copysign(std::sqrt(d2m1), phic);
    h_ = f * std::pow(t0, b_);
    const double g = (f - 1 / f) / 2;
    gamma0_ = std::asin(std::clamp(std::sin(alpha) / d, -1.0, 1.0));
    lam0_ = lamc - std::asin(std::clamp(g * std::tan(gamma0_), -1.0, 1.0)) / b_;
    if (std::fabs(std::cos(alpha)) < 1e-12) {
      uc_ = a_ * (lamc - lam0_);
    } else {
      uc_ = std::copysign(std::fabs(a_ / b_ * std::atan(std::sqrt(d2m1) / std::cos(alpha))), phic);
    }
    sin_g0_ = std::sin(gamma0_);
    cos_g0_ = std::cos(gamma0_);
    sin_gc_ = std::sin(gammac);
    cos_gc_ = std::cos(gammac);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) < kHalfPi)) {
      return kxbase::Err(ProjectionError::out_of_bounds("latitude reaches oblique Mercator singularity"));
    }
    const double dl = b_ * wrap_pi(to_rad(lon) - lam0_);
    const double q = h_ / std::pow(iso_t(phi, e_), b_);
    const double s = (q - 1 / q) / 2, t = (q + 1 / q) / 2;
    const double v = std::sin(dl);
    const double u_aux = (-v * cos_g0_ + s * sin_g0_) / t;
    if (!(std::fabs(u_aux) < 1)) {
      return kxbase::Err(ProjectionError::out_of_bounds("latitude reaches oblique Mercator singularity"));
    }
    const double vv = a_ * std::log((1 - u_aux) / (1 + u_aux)) / (2 * b_);
    const double uu = a_ * std::atan2(s * cos_g0_ + v * sin_g0_, std::cos(dl)) / b_ - uc_;
    return XY{fe_ + vv * cos_gc_ + uu * sin_gc_, fn_ + uu * cos_gc_ - vv * sin_gc_};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double vv = xp * cos_gc_ - yp * sin_gc_;
    const double uu = yp * cos_gc_ + xp * sin_gc_ + uc_;
    const double q = std::exp(-b_ * vv / a_);
    const double s = (q - 1 / q) / 2, t = (q + 1 / q) / 2;
    const double v = std::sin(b_ * uu / a_);
    const double u_aux = (v * cos_g0_ + s * sin_g0_) / t;
    if (std::fabs(std::fabs(u_aux) - 1) < 1e-14) {
      return XY{to_deg(lam0_), u_aux > 0 ? 90.0 : -90.0};
    }
    const double tt = std::pow(h_ / std::sqrt((1 + u_aux) / (1 - u_aux)), 1 / b_);
    const double phi = phi_from_t(tt, e_);
    const double lam = lam0_ - std::atan2(s * cos_g0_ - v * sin_g0_, std::cos(b_ * uu / a_)) / b_;
    return XY{to_deg(wrap_pi(lam)), to_deg(phi)};
  }

 private:
  double e_, fe_, fn_;
  double b_ = 1, a_ = 1, h_ = 1, gamma0_ = 0, lam0_ = 0, uc_ = 0;
  double sin_g0_ = 0, cos_g0_ = 1, sin_gc_ = 0, cos_gc_ = 1;
};

}  // namespace

ProjResult<ImplPtr> make_hotine_oblique_mercator(const ProjectionParams& p) {
  return make_impl<HotineObliqueMercatorProj>(p);
}

}  // namespace kxprojection::projections

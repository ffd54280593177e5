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
// origin moved by uc along the rotated u axis (hotine_variant_a_offset).
// Unrotated (no_rot), the output is the aposphere's (u, v) itself, u counted
// from the natural origin, plus the false easting and northing.
#include "projection_lib/projections/hotine_oblique_mercator.h"

#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

// The constants of the aposphere and of the rotation (EPSG Guidance Note
// 7-2, method 9815).
struct HotineConstants {
  double e = 0, b = 1, a = 1, h = 1, gamma0 = 0, lam0 = 0, uc = 0, gammac = 0;

  explicit HotineConstants(const ProjectionParams& p) {
    e = p.ellipsoid.e < 1e-12 ? 0 : p.ellipsoid.e;
    const double e2 = e * e;
    const double phic = to_rad(p.lat0), lamc = to_rad(p.lon0);
    const double alpha = to_rad(p.kind.azimuth);
    gammac = to_rad(p.kind.rectified_grid_angle.value_or(p.kind.azimuth));
    const double sc = std::sin(phic), cc = std::cos(phic);
    b = std::sqrt(1 + e2 * cc * cc * cc * cc / (1 - e2));
    a = p.ellipsoid.a * b * p.scale * std::sqrt(1 - e2) / (1 - e2 * sc * sc);
    const double t0 = iso_t(phic, e);
    const double d = b * std::sqrt(1 - e2) / (cc * std::sqrt(1 - e2 * sc * sc));
    const double d2m1 = std::max(0.0, d * d - 1);
    const double f = d + std::copysign(std::sqrt(d2m1), phic);
    h = f * std::pow(t0, b);
    const double g = (f - 1 / f) / 2;
    gamma0 = std::asin(std::clamp(std::sin(alpha) / d, -1.0, 1.0));
    lam0 = lamc - std::asin(std::clamp(g * std::tan(gamma0), -1.0, 1.0)) / b;
    // uc: the distance along the central line from the natural origin (where
    // it crosses the aposphere's equator) to the centre, signed by φc.
    if (std::fabs(std::cos(alpha)) < 1e-12) {
      uc = a * (lamc - lam0);
    } else {
      uc = std::copysign(std::fabs(a / b * std::atan(std::sqrt(d2m1) / std::cos(alpha))), phic);
    }
  }
};

class HotineObliqueMercatorProj final : public ProjectionImpl {
 public:
  explicit HotineObliqueMercatorProj(const ProjectionParams& p)
      : fe_(p.false_easting), fn_(p.false_northing), no_rot_(p.kind.no_rot) {
    const HotineConstants k(p);
    e_ = k.e;
    b_ = k.b;
    a_ = k.a;
    h_ = k.h;
    gamma0_ = k.gamma0;
    lam0_ = k.lam0;
    uc_ = k.uc;
    sin_g0_ = std::sin(gamma0_);
    cos_g0_ = std::cos(gamma0_);
    sin_gc_ = std::sin(k.gammac);
    cos_gc_ = std::cos(k.gammac);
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
    if (no_rot_) return XY{fe_ + uu + uc_, fn_ + vv};
    return XY{fe_ + vv * cos_gc_ + uu * sin_gc_, fn_ + uu * cos_gc_ - vv * sin_gc_};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double vv = no_rot_ ? yp : xp * cos_gc_ - yp * sin_gc_;
    const double uu = no_rot_ ? xp : yp * cos_gc_ + xp * sin_gc_ + uc_;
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
  double fe_, fn_;
  bool no_rot_;
  double e_ = 0, b_ = 1, a_ = 1, h_ = 1, gamma0_ = 0, lam0_ = 0, uc_ = 0;
  double sin_g0_ = 0, cos_g0_ = 1, sin_gc_ = 0, cos_gc_ = 1;
};

}  // namespace

ProjResult<ImplPtr> make_hotine_oblique_mercator(const ProjectionParams& p) {
  return make_impl<HotineObliqueMercatorProj>(p);
}

XY hotine_variant_a_offset(const ProjectionParams& p) {
  const HotineConstants k(p);
  return XY{k.uc * std::sin(k.gammac), k.uc * std::cos(k.gammac)};
}

}  // namespace kxprojection::projections

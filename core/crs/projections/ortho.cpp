// Orthographic on the ellipsoid, with a rotation of the projection plane.
// Source: IOGP Guidance Note 7-2, section 3.3.4 ("Orthographic"), forward
// formulas; the inverse solves them by Newton's method with forward-difference
// derivatives instead of the closed form, which also serves the sphere. Newton
// starts from the spherical inverse (Snyder eqs. 20-14, 20-15).
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Ortho final : public Proj {
 public:
  Ortho(const math::Ell& ell, double phi0, double alpha, double k0)
      : ell_(ell), phi0_(phi0), sinph0_(std::sin(phi0)), cosph0_(std::cos(phi0)),
        cos_alpha_(std::cos(alpha)), sin_alpha_(std::sin(alpha)), k0_(k0) {
    nu0_ = 1.0 / std::sqrt(1.0 - ell.es * sinph0_ * sinph0_);
  }

  std::string debug() const override {
    return debug_fields("Ortho", {{"ell.a", ell_.a}, {"ell.es", ell_.es}, {"phi0", phi0_}, {"sinph0", sinph0_},
                                  {"cosph0", cosph0_}, {"nu0", nu0_}, {"cos_alpha", cos_alpha_},
                                  {"sin_alpha", sin_alpha_}, {"k0", k0_}});
  }

  Xy plane(double lam, double phi) const {
    double sp = std::sin(phi), cp = std::cos(phi);
    double nu = 1.0 / std::sqrt(1.0 - ell_.es * sp * sp);
    return {nu * cp * std::sin(lam),
            nu * (sp * cosph0_ - cp * sinph0_ * std::cos(lam)) + ell_.es * (nu0_ * sinph0_ - nu * sp) * cosph0_};
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    if (std::cos(phi) * std::cos(lam) * cosph0_ + std::sin(phi) * sinph0_ < -1e-10) return std::nullopt;
    Xy p = plane(lam, phi);
    return Xy{k0_ * (cos_alpha_ * p.x - sin_alpha_ * p.y), k0_ * (sin_alpha_ * p.x + cos_alpha_ * p.y)};
  }

  std::optional<Xy> inv(double x, double y) const override {
    double tx = (x * cos_alpha_ + y * sin_alpha_) / k0_;
    double ty = (y * cos_alpha_ - x * sin_alpha_) / k0_;
    // Start from the spherical inverse: from (X, phi0 + Y) Newton's method
    // wanders off for points more than about 40 degrees from the centre.
    double rho = std::hypot(tx, ty);
    double lam = 0.0, phi = phi0_;
    if (rho > 1e-15) {
      double c = rho >= 1.0 ? kHalfPi : std::asin(rho);
      double sc = std::sin(c), cc = std::cos(c);
      phi = std::asin(std::fmax(-1.0, std::fmin(1.0, cc * sinph0_ + ty * sc * cosph0_ / rho)));
      lam = std::atan2(tx * sc, rho * cc * cosph0_ - ty * sc * sinph0_);
    }
    constexpr double h = 1e-9;
    for (int i = 0; i < 20; ++i) {
      Xy p = plane(lam, phi), pl = plane(lam + h, phi), pp = plane(lam, phi + h);
      double dxl = (pl.x - p.x) / h, dyl = (pl.y - p.y) / h;
      double dxp = (pp.x - p.x) / h, dyp = (pp.y - p.y) / h;
      double det = dxl * dyp - dxp * dyl;
      if (det == 0.0) return std::nullopt;
      double dlam = (dyp * (tx - p.x) - dxp * (ty - p.y)) / det;
      double dphi = (dxl * (ty - p.y) - dyl * (tx - p.x)) / det;
      lam += dlam;
      phi += dphi;
      if (std::fabs(dlam) < 1e-14 && std::fabs(dphi) < 1e-14) break;
    }
    return Xy{lam, phi};
  }

 private:
  math::Ell ell_;
  double phi0_, sinph0_, cosph0_, nu0_ = 1.0, cos_alpha_, sin_alpha_, k0_;
};

}  // namespace

Result<ProjRef> make_ortho(ProjSetup& s) {
  return ProjRef(std::make_shared<Ortho>(s.ell, s.phi0, s.params.angle("alpha").value_or(0.0), s.k0));
}

}  // namespace gorvex::crs::projections

// Krovak oblique conformal conic (Czech and Slovak S-JTSK), and the Krovak
// Modified variant with its polynomial corrections.
// Source: IOGP Guidance Note 7-2, sections 3.2.2.3 ("Krovak") and 3.2.2.4
// ("Krovak Modified"); constants of the pseudo standard parallel and the cone
// axis as given there. The inverse of the modified variant undoes the
// correction by fixed-point iteration.
//
// The cone constants are tied to the national definition on the Bessel 1841
// ellipsoid, so the projection always runs on Bessel whatever ellipsoid the
// CRS names; that ellipsoid still serves the datum step around it. Outputs are
// scaled back to the CRS's own semi-major axis, which the caller multiplies in.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

constexpr double kS45 = 0.785398163397448;  // pi/4
constexpr double kN = 0.9799247046208299;   // sin S0
constexpr double kTanS0Half = 9.93100876732591;
constexpr double kTanS0 = 4.915157031071239;
constexpr double kAd = 0.5286277629901566;
constexpr double kBesselA = 6377397.155, kBesselRf = 299.1528128;
constexpr double kX0 = 1089000.0, kY0 = 654000.0;
constexpr double kC1 = 2.946529277e-2, kC2 = 2.515965696e-2, kC3 = 1.193845912e-7, kC4 = -4.668270147e-7,
                 kC5 = 9.233980362e-12, kC6 = 1.523735715e-12, kC7 = 1.696780024e-18, kC8 = 4.408314235e-18,
                 kC9 = -8.331083518e-24, kC10 = -3.689471323e-24;

Xy correction(double xr, double yr) {
  double xr2 = xr * xr, yr2 = yr * yr;
  double dx = kC1 + kC3 * xr - kC4 * yr - 2.0 * kC6 * xr * yr + kC5 * (xr2 - yr2) + kC7 * xr * (xr2 - 3.0 * yr2) -
              kC8 * yr * (3.0 * xr2 - yr2) + 4.0 * kC9 * xr * yr * (xr2 - yr2) +
              kC10 * (xr2 * xr2 + yr2 * yr2 - 6.0 * xr2 * yr2);
  double dy = kC2 + kC3 * yr + kC4 * xr + 2.0 * kC5 * xr * yr + kC6 * (xr2 - yr2) + kC8 * xr * (xr2 - 3.0 * yr2) +
              kC7 * yr * (3.0 * xr2 - yr2) - 4.0 * kC10 * xr * yr * (xr2 - yr2) +
              kC9 * (xr2 * xr2 + yr2 * yr2 - 6.0 * xr2 * yr2);
  return {dx, dy};
}

class Krovak final : public Proj {
 public:
  Krovak(double e, double alpha, double k, double rho0, double czech, bool modified, double a)
      : e_(e), alpha_(alpha), k_(k), rho0_(rho0), czech_(czech), modified_(modified), a_(a) {}

  std::string debug() const override {
    return debug_fields("Krovak", {{"e", e_}, {"alpha", alpha_}, {"k", k_}, {"n", kN}, {"rho0", rho0_}, {"ad", kAd},
                                   {"czech", czech_}, {"modified", modified_}, {"a", a_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double sp = e_ * std::sin(phi);
    double gfi = std::pow((1.0 + sp) / (1.0 - sp), 0.5 * alpha_ * e_);
    double u = 2.0 * (std::atan(k_ * std::pow(std::tan(0.5 * phi + kS45), alpha_) / gfi) - kS45);
    double deok = -lam * alpha_;
    double s = std::asin(std::cos(kAd) * std::sin(u) + std::sin(kAd) * std::cos(u) * std::cos(deok));
    double cs = std::cos(s);
    if (cs < 1e-12) return Xy{0.0, 0.0};
    double d = std::asin(std::cos(u) * std::sin(deok) / cs);
    double eps = kN * d;
    double rho = rho0_ * std::pow(kTanS0Half, kN) / std::pow(std::tan(0.5 * s + kS45), kN);
    double x = rho * std::cos(eps), y = rho * std::sin(eps);
    if (modified_) {
      Xy c = correction(x * a_ - kX0, y * a_ - kY0);
      x -= c.x / a_;
      y -= c.y / a_;
    }
    return Xy{czech_ * y, czech_ * x};
  }

  std::optional<Xy> inv(double xin, double yin) const override {
    double x = czech_ * yin, y = czech_ * xin;
    if (modified_) {
      double xr = x * a_ - kX0, yr = y * a_ - kY0;
      for (int i = 0; i < 4; ++i) {
        Xy c = correction(xr, yr);
        xr = x * a_ + c.x - kX0;
        yr = y * a_ + c.y - kY0;
      }
      Xy c = correction(xr, yr);
      x += c.x / a_;
      y += c.y / a_;
    }
    double rho = std::hypot(x, y);
    double eps = std::atan2(y, x);
    double d = eps / kN;
    double s = rho == 0.0 ? kHalfPi : 2.0 * (std::atan(std::pow(rho0_ / rho, 1.0 / kN) * kTanS0Half) - kS45);
    double u = std::asin(std::cos(kAd) * std::sin(s) - std::sin(kAd) * std::cos(s) * std::cos(d));
    double deltav = std::asin(std::cos(s) * std::sin(d) / std::cos(u));
    double lam = -deltav / alpha_;
    double phi = u, phil = u;
    for (int i = 0; i < 15; ++i) {
      double sp = e_ * std::sin(phil);
      phi = 2.0 * (std::atan(std::pow(k_, -1.0 / alpha_) * std::pow(std::tan(0.5 * u + kS45), 1.0 / alpha_) *
                             std::pow((1.0 + sp) / (1.0 - sp), 0.5 * e_)) -
                   kS45);
      bool done = std::fabs(phi - phil) < 1e-15;
      phil = phi;
      if (done) break;
    }
    return Xy{lam, phi};
  }

 private:
  double e_, alpha_, k_, rho0_, czech_;
  bool modified_;
  double a_;
};

Result<ProjRef> make(ProjSetup& s, bool modified) {
  if (!s.params.angle("lat_0")) s.phi0 = 0.863937979737193;
  if (!s.params.angle("lon_0")) s.lam0 = 0.4334234309119251;
  if (!s.params.f64("k") && !s.params.f64("k_0")) s.k0 = 0.9999;
  double czech = s.params.has("czech") ? 1.0 : -1.0;
  s.x0 *= czech;
  s.y0 *= czech;
  const math::Ell bessel = math::Ell::from_rf(kBesselA, kBesselRf);
  const double es = bessel.es, e = bessel.e, phi0 = s.phi0;
  double sp = std::sin(phi0), cp = std::cos(phi0);
  double cp2 = cp * cp;
  double alpha = std::sqrt(1.0 + es * cp2 * cp2 / (1.0 - es));
  double u0 = std::asin(sp / alpha);
  double g = std::pow((1.0 + e * sp) / (1.0 - e * sp), 0.5 * alpha * e);
  double tp = std::tan(0.5 * phi0 + kS45);
  if (tp == 0.0) return kxbase::Err(Error::crs("krovak: invalid lat_0"));
  double k = std::tan(0.5 * u0 + kS45) / std::pow(tp, alpha) * g;
  double nu0 = std::sqrt(1.0 - es) / (1.0 - es * sp * sp);
  // Normalised by the CRS's a (which the caller applies), so the Bessel
  // radius is what reaches the output.
  double rho0 = s.k0 * nu0 / kTanS0 * (bessel.a / s.ell.a);
  return ProjRef(std::make_shared<Krovak>(e, alpha, k, rho0, czech, modified, s.ell.a));
}

}  // namespace

Result<ProjRef> make_krovak(ProjSetup& s) { return make(s, false); }
Result<ProjRef> make_mod_krovak(ProjSetup& s) { return make(s, true); }

}  // namespace gorvex::crs::projections

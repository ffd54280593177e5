// Lambert conformal conic, one or two standard parallels.
// Source: Snyder, USGS PP 1395, chapter 15 (eqs. 15-1 to 15-11 for the
// sphere, 15-7 to 15-11 and 7-9 with t(phi) for the ellipsoid); the inverse
// latitude goes through the isometric latitude with math::sinhpsi2tanphi
// instead of Snyder's fixed-point iteration (eq. 7-9).
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Lcc final : public Proj {
 public:
  Lcc(double e, double n, double c, double rho0, double k0, bool ellips)
      : e_(e), n_(n), c_(c), rho0_(rho0), k0_(k0), ellips_(ellips) {}

  std::string debug() const override {
    return debug_fields("Lcc", {{"e", e_}, {"n", n_}, {"c", c_}, {"rho0", rho0_}, {"k0", k0_}, {"ellips", ellips_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double rho;
    if (std::fabs(std::fabs(phi) - kHalfPi) < 1e-10) {
      if (phi * n_ <= 0.0) return std::nullopt;
      rho = 0.0;
    } else {
      rho = c_ * (ellips_ ? std::pow(math::tsfn(phi, e_), n_) : std::pow(std::tan(kQuarterPi + 0.5 * phi), -n_));
    }
    double theta = n_ * lam;
    return Xy{k0_ * rho * std::sin(theta), k0_ * (rho0_ - rho * std::cos(theta))};
  }

  std::optional<Xy> inv(double x, double y) const override {
    x /= k0_;
    y = rho0_ - y / k0_;
    double rho = std::hypot(x, y);
    if (rho == 0.0) return Xy{0.0, n_ > 0.0 ? kHalfPi : -kHalfPi};
    if (n_ < 0.0) {
      rho = -rho;
      x = -x;
      y = -y;
    }
    double phi;
    if (ellips_) {
      double g = std::pow(rho / c_, 1.0 / n_);
      phi = std::atan(math::sinhpsi2tanphi((1.0 / g - g) / 2.0, e_));
    } else {
      phi = 2.0 * std::atan(std::pow(c_ / rho, 1.0 / n_)) - kHalfPi;
    }
    return Xy{std::atan2(x, y) / n_, phi};
  }

 private:
  double e_, n_, c_, rho0_, k0_;
  bool ellips_;
};

}  // namespace

Result<ProjRef> make_lcc(ProjSetup& s) {
  double phi1 = s.params.angle("lat_1").value_or(0.0);
  double phi2;
  if (auto p2 = s.params.angle("lat_2")) {
    phi2 = *p2;
  } else {
    phi2 = phi1;
    if (!s.params.angle("lat_0")) s.phi0 = phi1;
  }
  if (std::fabs(phi1 + phi2) < 1e-10) return kxbase::Err(Error::crs("lcc: lat_1 = -lat_2"));
  const double es = s.ell.es, e = s.ell.e;
  double n = std::sin(phi1);
  bool secant = std::fabs(phi1 - phi2) >= 1e-10;
  double c, rho0;
  bool polar_origin = std::fabs(std::fabs(s.phi0) - kHalfPi) < 1e-10;
  if (es != 0.0) {
    double m1 = math::msfn(phi1, es), t1 = math::tsfn(phi1, e);
    if (secant) n = std::log(m1 / math::msfn(phi2, es)) / std::log(t1 / math::tsfn(phi2, e));
    c = m1 * std::pow(t1, -n) / n;
    rho0 = polar_origin ? 0.0 : c * std::pow(math::tsfn(s.phi0, e), n);
  } else {
    if (secant)
      n = std::log(std::cos(phi1) / std::cos(phi2)) /
          std::log(std::tan(kQuarterPi + 0.5 * phi2) / std::tan(kQuarterPi + 0.5 * phi1));
    c = std::cos(phi1) * std::pow(std::tan(kQuarterPi + 0.5 * phi1), n) / n;
    rho0 = polar_origin ? 0.0 : c * std::pow(std::tan(kQuarterPi + 0.5 * s.phi0), -n);
  }
  return ProjRef(std::make_shared<Lcc>(e, n, c, rho0, s.k0, es != 0.0));
}

}  // namespace gorvex::crs::projections

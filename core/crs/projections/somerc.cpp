// Swiss oblique Mercator (Rosenmund's oblique Mercator on the Gauss sphere).
// Source: Federal Office of Topography swisstopo, "Formulas and constants for
// the calculation of the Swiss conformal cylindrical projection" (2016),
// rigorous formulas; the inverse isometric latitude by Newton's method.
#include <algorithm>
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Somerc final : public Proj {
 public:
  Somerc(const math::Ell& ell, double phi0, double k0) : e_(ell.e), rone_es_(1.0 / ell.one_es), hlf_e_(0.5 * ell.e) {
    double cp = std::cos(phi0);
    cp *= cp;
    c_ = std::sqrt(1.0 + ell.es * cp * cp * rone_es_);
    sinp0_ = std::sin(phi0) / c_;
    double phip0 = std::asin(std::clamp(sinp0_, -1.0, 1.0));
    cosp0_ = std::cos(phip0);
    double sp = e_ * std::sin(phi0);
    k_ = std::log(std::tan(kQuarterPi + 0.5 * phip0)) -
         c_ * (std::log(std::tan(kQuarterPi + 0.5 * phi0)) - hlf_e_ * std::log((1.0 + sp) / (1.0 - sp)));
    kr_ = k0 * std::sqrt(ell.one_es) / (1.0 - sp * sp);
  }

  std::string debug() const override {
    return debug_fields("Somerc", {{"e", e_}, {"rone_es", rone_es_}, {"hlf_e", hlf_e_}, {"c", c_}, {"k", k_},
                                   {"kr", kr_}, {"sinp0", sinp0_}, {"cosp0", cosp0_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double sp = e_ * std::sin(phi);
    double phip = 2.0 * std::atan(std::exp(c_ * (std::log(std::tan(kQuarterPi + 0.5 * phi)) -
                                                 hlf_e_ * std::log((1.0 + sp) / (1.0 - sp))) +
                                           k_)) -
                  kHalfPi;
    double lamp = c_ * lam;
    double cp = std::cos(phip);
    double phipp = std::asin(std::clamp(cosp0_ * std::sin(phip) - sinp0_ * cp * std::cos(lamp), -1.0, 1.0));
    double lampp = std::asin(std::clamp(cp * std::sin(lamp) / std::cos(phipp), -1.0, 1.0));
    return Xy{kr_ * lampp, kr_ * std::log(std::tan(kQuarterPi + 0.5 * phipp))};
  }

  std::optional<Xy> inv(double x, double y) const override {
    double phipp = 2.0 * (std::atan(std::exp(y / kr_)) - kQuarterPi);
    double lampp = x / kr_;
    double cpp = std::cos(phipp);
    double phip = std::asin(std::clamp(cosp0_ * std::sin(phipp) + sinp0_ * cpp * std::cos(lampp), -1.0, 1.0));
    double lamp = std::asin(std::clamp(cpp * std::sin(lampp) / std::cos(phip), -1.0, 1.0));
    double con = (k_ - std::log(std::tan(kQuarterPi + 0.5 * phip))) / c_;
    for (int i = 0; i < 6; ++i) {
      double esp = e_ * std::sin(phip);
      double d = (con + std::log(std::tan(kQuarterPi + 0.5 * phip)) - hlf_e_ * std::log((1.0 + esp) / (1.0 - esp))) *
                 (1.0 - esp * esp) * std::cos(phip) * rone_es_;
      phip -= d;
      if (std::fabs(d) < 1e-10) return Xy{lamp / c_, phip};
    }
    return std::nullopt;
  }

 private:
  double e_, rone_es_, hlf_e_, c_ = 0.0, k_ = 0.0, kr_ = 0.0, sinp0_ = 0.0, cosp0_ = 0.0;
};

}  // namespace

Result<ProjRef> make_somerc(ProjSetup& s) { return ProjRef(std::make_shared<Somerc>(s.ell, s.phi0, s.k0)); }

}  // namespace gorvex::crs::projections

// Colombia urban: a projection plane at a height above the ellipsoid.
// Source: IOGP Guidance Note 7-2, section 3.4.4 ("Colombia Urban"); heights
// and distances are in units of the semi-major axis here.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class ColUrban final : public Proj {
 public:
  ColUrban(double es, double phi0, double h0) : es_(es), phi0_(phi0), h0_(h0) {
    double sp = std::sin(phi0);
    double w = 1.0 - es * sp * sp;
    double nu0 = 1.0 / std::sqrt(w);
    a_ = 1.0 + h0 / nu0;
    rho0_ = (1.0 - es) / std::pow(w, 1.5);
    b_ = std::tan(phi0) / (2.0 * rho0_ * nu0);
    c_ = 1.0 + h0;
    d_ = rho0_ * (1.0 + h0 / (1.0 - es));
  }

  std::string debug() const override {
    return debug_fields("ColUrban", {{"es", es_}, {"phi0", phi0_}, {"rho0", rho0_}, {"a", a_}, {"b", b_}, {"c", c_},
                                     {"d", d_}, {"h0", h0_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double sp = std::sin(phi);
    double nu = 1.0 / std::sqrt(1.0 - es_ * sp * sp);
    double l = lam * nu * std::cos(phi);
    double sm = std::sin(0.5 * (phi + phi0_));
    double rhom = (1.0 - es_) / std::pow(1.0 - es_ * sm * sm, 1.5);
    double g = 1.0 + h0_ / rhom;
    return Xy{a_ * l, g * rho0_ * ((phi - phi0_) + b_ * l * l)};
  }

  // The published inverse is a series (or a truncated polynomial); a few Newton
  // steps on the forward make it its exact inverse.
  std::optional<Xy> inv(double x, double y) const override {
    auto approx = inv_series(x, y);
    if (!approx) return std::nullopt;
    return polish_inverse(*this, x, y, *approx);
  }

  std::optional<Xy> inv_series(double x, double y) const {
    double xc = x / c_;
    double phi = phi0_ + y / d_ - b_ * xc * xc;
    double sp = std::sin(phi);
    double nu = 1.0 / std::sqrt(1.0 - es_ * sp * sp);
    return Xy{x / (c_ * nu * std::cos(phi)), phi};
  }

 private:
  double es_, phi0_, h0_, rho0_ = 0.0, a_ = 0.0, b_ = 0.0, c_ = 0.0, d_ = 0.0;
};

}  // namespace

Result<ProjRef> make_col_urban(ProjSetup& s) {
  double h0 = s.params.f64("h_0").value_or(0.0) / s.ell.a;
  return ProjRef(std::make_shared<ColUrban>(s.ell.es, s.phi0, h0));
}

}  // namespace gorvex::crs::projections

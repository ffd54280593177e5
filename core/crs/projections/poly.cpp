// American polyconic.
// Source: Snyder, USGS PP 1395, chapter 18 (eqs. 18-1 to 18-10 for the sphere,
// 18-11 to 18-25 for the ellipsoid; the inverse is the Newton iteration of
// eq. 18-25).
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Poly final : public Proj {
 public:
  Poly(const math::Ell& ell, double phi0)
      : es_(ell.es), one_es_(ell.one_es), en_(math::Mlfn::make(ell.es)), phi0_(phi0) {
    ml0_ = es_ != 0.0 ? en_.m(phi0) : -phi0;
  }

  std::string debug() const override {
    return debug_fields("Poly", {{"es", es_}, {"one_es", one_es_}, {"ml0", ml0_}, {"phi0", phi0_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    if (es_ != 0.0) {
      if (std::fabs(phi) <= 1e-10) return Xy{lam, -ml0_};
      double sp = std::sin(phi), cp = std::cos(phi);
      double ms = std::fabs(cp) > 1e-10 ? math::msfn(phi, es_) / sp : 0.0;
      double e = lam * sp;
      return Xy{ms * std::sin(e), en_.m(phi) - ml0_ + ms * (1.0 - std::cos(e))};
    }
    if (std::fabs(phi) <= 1e-10) return Xy{lam, ml0_};
    double cot = 1.0 / std::tan(phi);
    double e = lam * std::sin(phi);
    return Xy{std::sin(e) * cot, phi - phi0_ + cot * (1.0 - std::cos(e))};
  }

  std::optional<Xy> inv(double x, double y) const override {
    if (es_ != 0.0) {
      y += ml0_;
      if (std::fabs(y) <= 1e-10) return Xy{x, 0.0};
      double r = y * y + x * x;
      double phi = y;
      bool converged = false;
      for (int i = 0; i < 20; ++i) {
        double c = std::cos(phi);
        if (std::fabs(c) < 1e-12) return std::nullopt;
        double s = std::sin(phi);
        double w = std::sqrt(1.0 - es_ * s * s);
        double k = s * w / c;
        double ml = en_.m(phi);
        double mlb = ml * ml + r;
        double mp = one_es_ / (w * w * w);
        double d = (ml + ml + k * mlb - 2.0 * y * (k * ml + 1.0)) /
                   (es_ * s * c * (mlb - 2.0 * y * ml) / k + 2.0 * (y - ml) * (k * mp - 1.0 / (s * c)) - mp - mp);
        phi += d;
        if (std::fabs(d) <= 1e-12) {
          converged = true;
          break;
        }
      }
      if (!converged) return std::nullopt;
      double s = std::sin(phi);
      return Xy{std::asin(x * std::tan(phi) * std::sqrt(1.0 - es_ * s * s)) / s, phi};
    }
    y += phi0_;
    if (std::fabs(y) <= 1e-10) return Xy{x, 0.0};
    double b = x * x + y * y;
    double phi = y;
    bool converged = false;
    for (int i = 0; i < 10; ++i) {
      double tp = std::tan(phi);
      double d = (y * (phi * tp + 1.0) - phi - 0.5 * (phi * phi + b) * tp) / ((phi - y) / tp - 1.0);
      phi -= d;
      if (std::fabs(d) <= 1e-12) {
        converged = true;
        break;
      }
    }
    if (!converged) return std::nullopt;
    return Xy{std::asin(x * std::tan(phi)) / std::sin(phi), phi};
  }

 private:
  double es_, one_es_;
  math::Mlfn en_;
  double ml0_ = 0.0, phi0_;
};

}  // namespace

Result<ProjRef> make_poly(ProjSetup& s) { return ProjRef(std::make_shared<Poly>(s.ell, s.phi0)); }

}  // namespace gorvex::crs::projections

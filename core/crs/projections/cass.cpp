// Cassini-Soldner, with the hyperbolic variant of the Fiji grid.
// Source: Snyder, USGS PP 1395, chapter 13 (eqs. 13-1 to 13-6 for the sphere,
// 13-7 to 13-12 for the ellipsoid); the hyperbolic correction is that of
// IOGP Guidance Note 7-2, section 3.2.5.1 ("Hyperbolic Cassini-Soldner").
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Cass final : public Proj {
 public:
  Cass(double es, double phi0, bool hyperbolic)
      : es_(es), en_(math::Mlfn::make(es)), m0_(en_.m(phi0)), phi0_(phi0), hyperbolic_(hyperbolic) {}

  std::string debug() const override {
    return debug_fields("Cass", {{"es", es_}, {"m0", m0_}, {"phi0", phi0_}, {"hyperbolic", hyperbolic_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    if (es_ == 0.0)
      return Xy{std::asin(std::cos(phi) * std::sin(lam)), std::atan2(std::tan(phi), std::cos(lam)) - phi0_};
    double s = std::sin(phi), c = std::cos(phi);
    double m = en_.m(phi);
    double n = 1.0 / std::sqrt(1.0 - es_ * s * s);
    double tn = std::tan(phi), t = tn * tn;
    double a1 = lam * c;
    double c2 = es_ * c * c / (1.0 - es_);
    double a2 = a1 * a1;
    double x = n * a1 * (1.0 - a2 * t * (1.0 / 6.0 + (8.0 - t + 8.0 * c2) * a2 / 120.0));
    double y = m - m0_ + n * tn * a2 * (0.5 + (5.0 - t + 6.0 * c2) * a2 / 24.0);
    if (hyperbolic_) {
      double n2 = n * n;
      y -= y * y * y / (6.0 * (1.0 - es_) * n2 * n2);
    }
    return Xy{x, y};
  }

  // The published inverse is a series (or a truncated polynomial); a few Newton
  // steps on the forward make it its exact inverse.
  std::optional<Xy> inv(double x, double y) const override {
    auto approx = inv_series(x, y);
    if (!approx) return std::nullopt;
    return polish_inverse(*this, x, y, *approx);
  }

  std::optional<Xy> inv_series(double x, double y) const {
    if (es_ == 0.0) {
      double dd = y + phi0_;
      return Xy{std::atan2(std::tan(x), std::cos(dd)), std::asin(std::sin(dd) * std::cos(x))};
    }
    if (hyperbolic_) {
      double p1 = en_.inv(m0_ + y);
      double sp = std::sin(p1);
      double nu1 = 1.0 / std::sqrt(1.0 - es_ * sp * sp);
      double nu2 = nu1 * nu1;
      y += y * y * y / (6.0 * (1.0 - es_) * nu2 * nu2);
    }
    double phi1 = en_.inv(m0_ + y);
    double tn = std::tan(phi1), t = tn * tn;
    double sp = std::sin(phi1);
    double r = 1.0 / (1.0 - es_ * sp * sp);
    double n = std::sqrt(r);
    r *= (1.0 - es_) * n;
    double dd = x / n, d2 = dd * dd;
    double phi = phi1 - (n * tn / r) * d2 * (0.5 - (1.0 + 3.0 * t) * d2 / 24.0);
    double lam = dd * (1.0 + t * d2 * (-1.0 / 3.0 + (1.0 + 3.0 * t) * d2 / 15.0)) / std::cos(phi1);
    return Xy{lam, phi};
  }

 private:
  double es_;
  math::Mlfn en_;
  double m0_, phi0_;
  bool hyperbolic_;
};

}  // namespace

Result<ProjRef> make_cass(ProjSetup& s) {
  return ProjRef(std::make_shared<Cass>(s.ell.es, s.phi0, s.params.has("hyperbolic")));
}

}  // namespace gorvex::crs::projections

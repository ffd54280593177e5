// Oblique stereographic on the Gauss conformal sphere (double stereographic).
// Source: C. F. Gauss's conformal sphere as given in IOGP Guidance Note 7-2,
// section 3.2.2.2 ("Oblique Stereographic"), with the sphere constants of
// Gauss (c, k, ratexp) and an iterative inverse from the conformal latitude.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

struct Gauss {
  double c = 0.0, k = 0.0, e = 0.0, ratexp = 0.0;
};

double srat(double esinp, double ratexp) { return std::pow((1.0 - esinp) / (1.0 + esinp), ratexp); }

class Sterea final : public Proj {
 public:
  Sterea(Gauss g, double phic0, double r2, double k0)
      : g_(g), phic0_(phic0), sinc0_(std::sin(phic0)), cosc0_(std::cos(phic0)), r2_(r2), k0_(k0) {}

  std::string debug() const override {
    return debug_fields("Sterea", {{"gauss.c", g_.c}, {"gauss.k", g_.k}, {"gauss.e", g_.e}, {"gauss.ratexp", g_.ratexp},
                                   {"phic0", phic0_}, {"sinc0", sinc0_}, {"cosc0", cosc0_}, {"r2", r2_}, {"k0", k0_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double chi = 2.0 * std::atan(g_.k * std::pow(std::tan(0.5 * phi + kQuarterPi), g_.c) *
                                 srat(g_.e * std::sin(phi), g_.ratexp)) -
                 kHalfPi;
    double big_lam = g_.c * lam;
    double sinc = std::sin(chi), cosc = std::cos(chi), cosl = std::cos(big_lam);
    double d = 1.0 + sinc0_ * sinc + cosc0_ * cosc * cosl;
    if (d == 0.0) return std::nullopt;
    double k = k0_ * r2_ / d;
    return Xy{k * cosc * std::sin(big_lam), k * (cosc0_ * sinc - sinc0_ * cosc * cosl)};
  }

  std::optional<Xy> inv(double x, double y) const override {
    x /= k0_;
    y /= k0_;
    double rho = std::hypot(x, y);
    double chi, big_lam;
    if (rho != 0.0) {
      double c = 2.0 * std::atan2(rho, r2_);
      double sinc = std::sin(c), cosc = std::cos(c);
      chi = std::asin(cosc * sinc0_ + y * sinc * cosc0_ / rho);
      big_lam = std::atan2(x * sinc, rho * cosc0_ * cosc - y * sinc0_ * sinc);
    } else {
      chi = phic0_;
      big_lam = 0.0;
    }
    double lam = big_lam / g_.c;
    double num = std::pow(std::tan(0.5 * chi + kQuarterPi) / g_.k, 1.0 / g_.c);
    double phil = chi;
    for (int i = 0; i < 20; ++i) {
      double phi = 2.0 * std::atan(num * srat(g_.e * std::sin(phil), -0.5 * g_.e)) - kHalfPi;
      if (std::fabs(phi - phil) < 1e-14) return Xy{lam, phi};
      phil = phi;
    }
    return std::nullopt;
  }

 private:
  Gauss g_;
  double phic0_, sinc0_, cosc0_, r2_, k0_;
};

}  // namespace

Result<ProjRef> make_sterea(ProjSetup& s) {
  const double es = s.ell.es, e = s.ell.e, phi0 = s.phi0;
  double sphi = std::sin(phi0), cphi = std::cos(phi0);
  double rc = std::sqrt(1.0 - es) / (1.0 - es * sphi * sphi);
  double cphi2 = cphi * cphi;
  double c2 = 1.0 + es * cphi2 * cphi2 / (1.0 - es);
  if (c2 == 0.0) return kxbase::Err(Error::crs("gauss: invalid ellipsoid"));
  Gauss g;
  g.c = std::sqrt(c2);
  double phic0 = std::asin(sphi / g.c);
  g.ratexp = 0.5 * g.c * e;
  g.e = e;
  double sr = srat(e * sphi, g.ratexp);
  g.k = (0.5 * phi0 + kQuarterPi < 1e-10) ? 1.0 / sr
                                           : std::tan(0.5 * phic0 + kQuarterPi) /
                                                 (std::pow(std::tan(0.5 * phi0 + kQuarterPi), g.c) * sr);
  return ProjRef(std::make_shared<Sterea>(g, phic0, 2.0 * rc, s.k0));
}

}  // namespace gorvex::crs::projections

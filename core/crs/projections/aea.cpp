// Albers equal-area conic.
// Source: Snyder, USGS PP 1395, chapter 14 (eqs. 14-1 to 14-6 for the sphere,
// 14-12 to 14-19 and 3-16 for the ellipsoid, the inverse latitude by the
// iteration of eq. 3-16).
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Aea final : public Proj {
 public:
  Aea(double e, double one_es, double n, double c, double rho0, double ec, bool ellips)
      : e_(e), one_es_(one_es), n_(n), n2_(2.0 * n), c_(c), dd_(1.0 / n), rho0_(rho0), ec_(ec), ellips_(ellips) {}

  std::string debug() const override {
    return debug_fields("Aea", {{"e", e_}, {"one_es", one_es_}, {"n", n_}, {"n2", n2_}, {"c", c_}, {"dd", dd_},
                                {"rho0", rho0_}, {"ec", ec_}, {"ellips", ellips_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double r = ellips_ ? c_ - n_ * math::qsfn(phi, e_, one_es_) : c_ - n2_ * std::sin(phi);
    if (r < 0.0) return std::nullopt;
    double rho = dd_ * std::sqrt(r);
    double theta = n_ * lam;
    return Xy{rho * std::sin(theta), rho0_ - rho * std::cos(theta)};
  }

  std::optional<Xy> inv(double x, double y) const override {
    y = rho0_ - y;
    double rho = std::hypot(x, y);
    if (rho == 0.0) return Xy{0.0, n_ > 0.0 ? kHalfPi : -kHalfPi};
    if (n_ < 0.0) {
      rho = -rho;
      x = -x;
      y = -y;
    }
    double p = rho / dd_;
    double q = c_ - p * p;
    double phi;
    if (ellips_) {
      q /= n_;
      if (std::fabs(ec_ - std::fabs(q)) <= 1e-7) {
        phi = q < 0.0 ? -kHalfPi : kHalfPi;
      } else {
        phi = std::asin(0.5 * q);
        if (e_ >= 1e-7) {
          bool converged = false;
          for (int i = 0; i < 15; ++i) {
            double s = std::sin(phi), con = e_ * s, com = 1.0 - con * con;
            double d = 0.5 * com * com / std::cos(phi) *
                       (q / one_es_ - s / com + 0.5 / e_ * std::log((1.0 - con) / (1.0 + con)));
            phi += d;
            if (std::fabs(d) <= 1e-10) {
              converged = true;
              break;
            }
          }
          if (!converged) return std::nullopt;
        }
      }
    } else {
      q /= n2_;
      phi = std::fabs(q) <= 1.0 ? std::asin(q) : (q < 0.0 ? -kHalfPi : kHalfPi);
    }
    return Xy{std::atan2(x, y) / n_, phi};
  }

 private:
  double e_, one_es_, n_, n2_, c_, dd_, rho0_, ec_;
  bool ellips_;
};

}  // namespace

Result<ProjRef> make_aea(ProjSetup& s) {
  double phi1 = s.params.angle("lat_1").value_or(0.0);
  double phi2 = s.params.angle("lat_2").value_or(0.0);
  if (std::fabs(phi1 + phi2) < 1e-10) return kxbase::Err(Error::crs("aea: lat_1 = -lat_2"));
  const double es = s.ell.es, e = s.ell.e, one_es = s.ell.one_es;
  double n = std::sin(phi1);
  bool secant = std::fabs(phi1 - phi2) >= 1e-10;
  double c, rho0, ec;
  if (es > 0.0) {
    double m1 = math::msfn(phi1, es), q1 = math::qsfn(phi1, e, one_es);
    if (secant) {
      double m2 = math::msfn(phi2, es), q2 = math::qsfn(phi2, e, one_es);
      if (q2 == q1) return kxbase::Err(Error::crs("aea: invalid standard parallels"));
      n = (m1 * m1 - m2 * m2) / (q2 - q1);
    }
    ec = 1.0 - 0.5 * one_es * std::log((1.0 - e) / (1.0 + e)) / e;
    c = m1 * m1 + n * q1;
    rho0 = std::sqrt(c - n * math::qsfn(s.phi0, e, one_es)) / n;
  } else {
    if (secant) n = 0.5 * (n + std::sin(phi2));
    double cphi1 = std::cos(phi1);
    c = cphi1 * cphi1 + 2.0 * n * std::sin(phi1);
    rho0 = std::sqrt(c - 2.0 * n * std::sin(s.phi0)) / n;
    ec = 0.0;
  }
  return ProjRef(std::make_shared<Aea>(e, one_es, n, c, rho0, ec, es > 0.0));
}

}  // namespace gorvex::crs::projections

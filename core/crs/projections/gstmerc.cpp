// Gauss-Schreiber transverse Mercator: a double projection. The ellipsoid is
// first mapped conformally onto a sphere (Gauss): longitudes scale by n1,
// isometric latitudes by n1 plus a constant c chosen so that the latitude of
// origin phi0 lands on phic = asin(sin phi0 / n1); the sphere's radius is
// k0 sqrt(M N) at phi0. That sphere is then projected by the spherical
// transverse Mercator about the central meridian, with northings counted
// from phic.
// Source: Gauss's conformal sphere as in L. M. Bugayevskiy and J. P. Snyder,
// Map Projections: A Reference Manual (1995), §1.4 (n1, c); the spherical
// transverse Mercator of Snyder, USGS PP 1395, eqs. 8-2, 8-3 (forward) and
// 8-6, 8-7 (inverse). Beyond 90° of spherical longitude from the central
// meridian the northing folds back, as eq. 8-3 does.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Gstmerc final : public Proj {
 public:
  Gstmerc(double e, double n1, double c, double n2, double phic)
      : e_(e), n1_(n1), c_(c), n2_(n2), phic_(phic) {}

  std::string debug() const override {
    return debug_fields("Gstmerc", {{"e", e_}, {"n1", n1_}, {"c", c_}, {"n2", n2_}, {"phic", phic_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    const double big_l = n1_ * lam;
    const double psi = c_ + n1_ * isometric(phi);  // isometric latitude on the sphere
    const double s = std::sin(big_l) / std::cosh(psi);  // cos(chi) sin(L)
    if (!(std::fabs(s) < 1.0)) return std::nullopt;
    return Xy{n2_ * std::atanh(s), n2_ * (std::atan(std::sinh(psi) / std::cos(big_l)) - phic_)};
  }

  std::optional<Xy> inv(double x, double y) const override {
    const double xs = x / n2_, d = y / n2_ + phic_;
    const double big_l = std::atan2(std::sinh(xs), std::cos(d));
    const double sin_chi = std::sin(d) / std::cosh(xs);
    const double psi = std::atanh(std::fmax(-1.0, std::fmin(1.0, sin_chi)));
    const double q = (psi - c_) / n1_;
    const double tau = e_ != 0.0 ? math::sinhpsi2tanphi(std::sinh(q), e_) : std::sinh(q);
    return Xy{big_l / n1_, std::atan(tau)};
  }

 private:
  // Isometric latitude of the ellipsoid.
  double isometric(double phi) const {
    double psi = std::asinh(std::tan(phi));
    if (e_ != 0.0) psi -= e_ * std::atanh(e_ * std::sin(phi));
    return psi;
  }

  double e_, n1_, c_, n2_, phic_;
};

}  // namespace

Result<ProjRef> make_gstmerc(ProjSetup& s) {
  const double es = s.ell.es, e = s.ell.e, phi0 = s.phi0;
  const double c0 = std::cos(phi0), s0 = std::sin(phi0);
  const double n1 = std::sqrt(1.0 + es * c0 * c0 * c0 * c0 / (1.0 - es));
  const double phic = std::asin(s0 / n1);
  double psi0 = std::asinh(std::tan(phi0));
  if (e != 0.0) psi0 -= e * std::atanh(e * s0);
  const double c = std::asinh(std::tan(phic)) - n1 * psi0;
  const double n2 = s.k0 * std::sqrt(1.0 - es) / (1.0 - es * s0 * s0);
  if (!std::isfinite(c) || !(n2 > 0.0)) return kxbase::Err(Error::crs("gstmerc: invalid lat_0 or k_0"));
  return ProjRef(std::make_shared<Gstmerc>(e, n1, c, n2, phic));
}

}  // namespace gorvex::crs::projections

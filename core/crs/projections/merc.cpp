// Mercator on the ellipsoid, with a latitude of true scale.
// Source: Snyder, USGS PP 1395, chapter 7 (eqs. 7-7, 7-8; 7-9 inverted with
// math::sinhpsi2tanphi); the forward isometric latitude is written as
// asinh(tan phi) - e atanh(e sin phi), which stays accurate near the equator.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Merc final : public Proj {
 public:
  Merc(double e, double k0) : e_(e), k0_(k0) {}

  std::string debug() const override { return debug_fields("Merc", {{"e", e_}, {"k0", k0_}}); }

  std::optional<Xy> fwd(double lam, double phi) const override {
    // No refusal at the poles: tan(pi/2) in doubles is finite (1.6e16), so a
    // pole lands about 38 radii out, where PROJ puts it too and where world
    // layers (Antarctica's ring runs along -90) need it to be.
    double psi = std::asinh(std::tan(phi));
    if (e_ != 0.0) {
      double s = e_ * std::sin(phi);
      psi -= 0.5 * e_ * std::log1p(2.0 * s / (1.0 - s));
    }
    return Xy{k0_ * lam, k0_ * psi};
  }

  std::optional<Xy> inv(double x, double y) const override {
    double tau = std::sinh(y / k0_);
    if (e_ != 0.0) tau = math::sinhpsi2tanphi(tau, e_);
    return Xy{x / k0_, std::atan(tau)};
  }

 private:
  double e_, k0_;
};

}  // namespace

Result<ProjRef> make_merc(ProjSetup& s) {
  if (auto ts = s.params.angle("lat_ts")) {
    if (std::fabs(*ts) >= kHalfPi) return kxbase::Err(Error::crs("merc: lat_ts must be less than 90°"));
    double sn = std::sin(*ts);
    s.k0 = s.ell.es != 0.0 ? std::cos(*ts) / std::sqrt(1.0 - s.ell.es * sn * sn) : std::cos(*ts);
  }
  return ProjRef(std::make_shared<Merc>(s.ell.e, s.k0));
}

}  // namespace gorvex::crs::projections

namespace gorvex::crs::projections {

// Web Mercator ("Popular Visualisation Pseudo-Mercator", EPSG method 1024):
// the spherical formulas on a sphere of the ellipsoid's semi-major axis,
// geodetic latitudes taken as they are. The central meridian and false
// origin apply; the scale is 1 whatever k_0 says, as the method has none.
Result<ProjRef> make_webmerc(ProjSetup& s) {
  s.k0 = 1.0;
  return ProjRef(std::make_shared<Merc>(0.0, 1.0));
}

}  // namespace gorvex::crs::projections

// Equidistant cylindrical (plate carree with a latitude of true scale).
// Source: Snyder, USGS PP 1395, chapter 12 (eqs. 12-1 to 12-6); like the
// PROJ-string convention it uses the spherical form on every ellipsoid.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Eqc final : public Proj {
 public:
  Eqc(double rc, double phi0) : rc_(rc), phi0_(phi0) {}
  std::string debug() const override { return debug_fields("Eqc", {{"rc", rc_}, {"phi0", phi0_}}); }
  std::optional<Xy> fwd(double lam, double phi) const override { return Xy{rc_ * lam, phi - phi0_}; }
  std::optional<Xy> inv(double x, double y) const override { return Xy{x / rc_, y + phi0_}; }

 private:
  double rc_, phi0_;
};

}  // namespace

Result<ProjRef> make_eqc(ProjSetup& s) {
  auto ts = s.params.angle("lat_ts");
  return ProjRef(std::make_shared<Eqc>(ts ? std::cos(*ts) : 1.0, s.phi0));
}

}  // namespace gorvex::crs::projections

// Cylindrical equal-area with a latitude of true scale.
// Source: Snyder, USGS PP 1395, chapter 10 (eqs. 10-1, 10-2 for the sphere,
// 10-15 to 10-18 with the authalic latitude for the ellipsoid).
#include <algorithm>
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Cea final : public Proj {
 public:
  Cea(double k0, const math::Ell& ell) : k0_(k0), e_(ell.e), one_es_(ell.one_es) {
    if (ell.es != 0.0) {
      qp_ = math::qsfn(kHalfPi, e_, one_es_);
      apa_ = math::authalic_coeffs(ell.es);
    }
  }

  std::string debug() const override {
    return debug_fields("Cea", {{"k0", k0_}, {"e", e_}, {"one_es", one_es_}, {"qp", qp_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double y = e_ != 0.0 ? 0.5 * math::qsfn(phi, e_, one_es_) / k0_ : std::sin(phi) / k0_;
    return Xy{k0_ * lam, y};
  }

  std::optional<Xy> inv(double x, double y) const override {
    if (e_ != 0.0) {
      // Beyond the poles' lines there is no point; only rounding past them
      // is clamped, so a position off the map never comes back as a pole.
      const double q = 2.0 * y * k0_;
      if (std::fabs(q / qp_) - 1e-10 > 1.0) return std::nullopt;
      return Xy{x / k0_, math::authalic_inverse(std::clamp(q, -qp_, qp_), qp_, e_, one_es_, apa_)};
    }
    double t = y * k0_;
    if (std::fabs(t) - 1e-10 > 1.0) return std::nullopt;
    double phi = std::fabs(t) >= 1.0 ? std::copysign(kHalfPi, t) : std::asin(t);
    return Xy{x / k0_, phi};
  }

 private:
  double k0_, e_, one_es_, qp_ = 0.0;
  std::array<double, 3> apa_{};
};

}  // namespace

Result<ProjRef> make_cea(ProjSetup& s) {
  double k0 = s.k0, sn = 0.0;
  if (auto ts = s.params.angle("lat_ts")) {
    k0 = std::cos(*ts);
    s.k0 = k0;
    if (!(k0 >= 0.0)) return kxbase::Err(Error::crs("cea: invalid lat_ts"));
    sn = std::sin(*ts);
  }
  if (s.ell.es != 0.0) k0 /= std::sqrt(1.0 - s.ell.es * sn * sn);
  return ProjRef(std::make_shared<Cea>(k0, s.ell));
}

}  // namespace gorvex::crs::projections

// Azimuthal equidistant on the ellipsoid: the equatorial and oblique aspects
// through geodesics (Vincenty's direct and inverse solutions), the polar
// aspects through the meridian distance, and the Guam variant.
// Source: Snyder, USGS PP 1395, chapter 25 (polar eqs. 25-1 to 25-4 with
// M(phi); Guam eqs. 25-44 to 25-50); geodesics per geodesic.h.
#include <cmath>

#include "core/crs/projections/geodesic.h"
#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Aeqd final : public Proj {
 public:
  Aeqd(const math::Ell& ell, double phi0, bool guam)
      : mode_(mode_of(phi0)), ell_(ell), phi0_(phi0), en_(math::Mlfn::make(ell.es)), guam_(guam) {
    mp_ = mode_ == Mode::NPole ? en_.en[0] * kHalfPi : mode_ == Mode::SPole ? -en_.en[0] * kHalfPi : 0.0;
    m1_ = en_.m(phi0);
  }

  std::string debug() const override {
    return debug_fields(std::string("Aeqd[") + mode_name(mode_) + "]",
                        {{"ell.a", ell_.a}, {"ell.es", ell_.es}, {"phi0", phi0_}, {"mp", mp_}, {"m1", m1_},
                         {"guam", guam_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    if (guam_) {
      double sp = std::sin(phi), cp = std::cos(phi);
      double nu = 1.0 / std::sqrt(1.0 - ell_.es * sp * sp);
      return Xy{lam * cp * nu, en_.m(phi) - m1_ + 0.5 * lam * lam * cp * sp * nu};
    }
    if (mode_ == Mode::Equit || mode_ == Mode::Obliq) {
      if (std::fabs(lam) < 1e-10 && std::fabs(phi - phi0_) < 1e-10) return Xy{0.0, 0.0};
      auto g = geodesic::inverse(ell_.es, phi0_, 0.0, phi, lam);
      if (!g) return std::nullopt;
      return Xy{g->s * std::sin(g->alpha1), g->s * std::cos(g->alpha1)};
    }
    double rho = std::fabs(mp_ - en_.m(phi));
    return Xy{rho * std::sin(lam), mode_ == Mode::NPole ? -rho * std::cos(lam) : rho * std::cos(lam)};
  }

  std::optional<Xy> inv(double x, double y) const override {
    if (guam_) {
      double h = 0.5 * x * x;
      double phi = phi0_, t = 1.0;
      for (int i = 0; i < 3; ++i) {
        double sp = std::sin(phi);
        t = std::sqrt(1.0 - ell_.es * sp * sp);
        phi = en_.inv(m1_ + y - h * std::tan(phi) * t);
      }
      return Xy{x * t / std::cos(phi), phi};
    }
    double rho = std::hypot(x, y);
    if (rho < 1e-10) return Xy{0.0, phi0_};
    switch (mode_) {
      case Mode::Equit:
      case Mode::Obliq: {
        geodesic::Direct d = geodesic::direct(ell_.es, phi0_, std::atan2(x, y), rho);
        return Xy{d.dlam, d.phi2};
      }
      case Mode::NPole: return Xy{std::atan2(x, -y), en_.inv(mp_ - rho)};
      case Mode::SPole: return Xy{std::atan2(x, y), en_.inv(mp_ + rho)};
    }
    return std::nullopt;
  }

 private:
  Mode mode_;
  math::Ell ell_;
  double phi0_;
  math::Mlfn en_;
  double mp_ = 0.0, m1_ = 0.0;
  bool guam_;
};

}  // namespace

Result<ProjRef> make_aeqd(ProjSetup& s) {
  return ProjRef(std::make_shared<Aeqd>(s.ell, s.phi0, s.params.has("guam")));
}

}  // namespace gorvex::crs::projections

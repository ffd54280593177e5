// Equal Earth.
// Source: B. Savric, T. Patterson, B. Jenny, "The Equal Earth map projection",
// Int. J. Geographical Information Science 33 (2019) 454-465, eqs. (2)-(6);
// on the ellipsoid the latitude is first made authalic (Snyder eq. 3-11) and
// the axis scaled by the authalic radius, as the authors suggest.
#include <algorithm>
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

constexpr double kA1 = 1.340264, kA2 = -0.081106, kA3 = 0.000893, kA4 = 0.003796;
constexpr double kM = 0.8660254037844386;  // sqrt(3) / 2

class EqEarth final : public Proj {
 public:
  explicit EqEarth(const math::Ell& ell) : es_(ell.es), e_(ell.e) {
    if (es_ != 0.0) {
      qp_ = e_ < 1e-7 ? 2.0 : (1.0 / (1.0 - es_) - std::log((1.0 - e_) / (1.0 + e_)) / (2.0 * e_)) * (1.0 - es_);
      rqda_ = std::sqrt(0.5 * qp_);
      apa_ = math::authalic_coeffs(es_);
    }
  }

  std::string debug() const override {
    return debug_fields("EqEarth", {{"es", es_}, {"e", e_}, {"qp", qp_}, {"rqda", rqda_}});
  }

  static double p(double psi) {
    double p2 = psi * psi, p6 = p2 * p2 * p2;
    return kA1 + kA2 * p2 + p6 * (kA3 + kA4 * p2);
  }
  static double dp(double psi) {
    double p2 = psi * psi, p6 = p2 * p2 * p2;
    return kA1 + 3.0 * kA2 * p2 + p6 * (7.0 * kA3 + 9.0 * kA4 * p2);
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double beta = std::sin(phi);
    if (es_ != 0.0) beta = std::clamp(math::qsfn(phi, e_, 1.0 - es_) / qp_, -1.0, 1.0);
    double psi = std::asin(kM * beta);
    return Xy{rqda_ * lam * std::cos(psi) / (kM * dp(psi)), rqda_ * psi * p(psi)};
  }

  std::optional<Xy> inv(double x, double y) const override {
    double yc = y / rqda_;
    double psi = yc;
    bool converged = false;
    for (int i = 0; i < 12; ++i) {
      double d = (psi * p(psi) - yc) / dp(psi);
      psi -= d;
      if (std::fabs(d) < 1e-12) {
        converged = true;
        break;
      }
    }
    if (!converged) return std::nullopt;
    double lam = kM * (x / rqda_) * dp(psi) / std::cos(psi);
    double phi = std::asin(std::clamp(std::sin(psi) / kM, -1.0, 1.0));
    if (es_ != 0.0) phi = math::authalic_inverse(std::sin(phi) * qp_, qp_, e_, 1.0 - es_, apa_);
    return Xy{lam, phi};
  }

 private:
  double es_, e_, qp_ = 0.0, rqda_ = 1.0;
  std::array<double, 3> apa_{};
};

}  // namespace

Result<ProjRef> make_eqearth(ProjSetup& s) { return ProjRef(std::make_shared<EqEarth>(s.ell)); }

}  // namespace gorvex::crs::projections

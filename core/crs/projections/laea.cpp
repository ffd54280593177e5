// Lambert azimuthal equal-area in its polar, equatorial and oblique aspects.
// Source: Snyder, USGS PP 1395, chapter 24 (eqs. 24-2 to 24-4 for the sphere,
// 24-11 to 24-29 with the authalic latitude of eqs. 3-11 to 3-18 for the
// ellipsoid).
#include <algorithm>
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Laea final : public Proj {
 public:
  Laea(Mode mode, const math::Ell& ell, double phi0) : mode_(mode), e_(ell.e), es_(ell.es), one_es_(ell.one_es), phi0_(phi0) {
    if (es_ != 0.0) {
      qp_ = math::qsfn(kHalfPi, e_, one_es_);
      apa_ = math::authalic_coeffs(es_);
      switch (mode_) {
        case Mode::NPole:
        case Mode::SPole: dd_ = 1.0; break;
        case Mode::Equit:
          rq_ = std::sqrt(0.5 * qp_);
          dd_ = 1.0 / rq_;
          xmf_ = 1.0;
          ymf_ = 0.5 * qp_;
          break;
        case Mode::Obliq: {
          rq_ = std::sqrt(0.5 * qp_);
          sinb1_ = math::qsfn(phi0, e_, one_es_) / qp_;
          cosb1_ = std::sqrt(1.0 - sinb1_ * sinb1_);
          double sp = std::sin(phi0);
          dd_ = std::cos(phi0) / (std::sqrt(1.0 - es_ * sp * sp) * rq_ * cosb1_);
          xmf_ = rq_ * dd_;
          ymf_ = rq_ / dd_;
          break;
        }
      }
    } else if (mode_ == Mode::Obliq) {
      sinb1_ = std::sin(phi0);
      cosb1_ = std::cos(phi0);
    }
  }

  std::string debug() const override {
    return debug_fields(std::string("Laea[") + mode_name(mode_) + "]",
                        {{"e", e_}, {"es", es_}, {"one_es", one_es_}, {"phi0", phi0_}, {"qp", qp_}, {"rq", rq_},
                         {"dd", dd_}, {"xmf", xmf_}, {"ymf", ymf_}, {"sinb1", sinb1_}, {"cosb1", cosb1_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double coslam = std::cos(lam), sinlam = std::sin(lam);
    if (es_ != 0.0) {
      double q = math::qsfn(phi, e_, one_es_);
      if (mode_ == Mode::Equit || mode_ == Mode::Obliq) {
        double sinb = q / qp_;
        double cb2 = 1.0 - sinb * sinb;
        double cosb = cb2 > 0.0 ? std::sqrt(cb2) : 0.0;
        double b = mode_ == Mode::Obliq ? 1.0 + sinb1_ * sinb + cosb1_ * cosb * coslam : 1.0 + cosb * coslam;
        if (std::fabs(b) < 1e-10) return std::nullopt;
        b = std::sqrt(2.0 / b);
        double y = mode_ == Mode::Obliq ? ymf_ * b * (cosb1_ * sinb - sinb1_ * cosb * coslam) : ymf_ * b * sinb;
        return Xy{xmf_ * b * cosb * sinlam, y};
      }
      double w;
      if (mode_ == Mode::NPole) {
        if (std::fabs(phi + kHalfPi) < 1e-10) return std::nullopt;
        w = qp_ - q;
      } else {
        if (std::fabs(phi - kHalfPi) < 1e-10) return std::nullopt;
        w = qp_ + q;
      }
      if (w < 1e-15) return Xy{0.0, 0.0};
      double rho = std::sqrt(w);
      return Xy{rho * sinlam, mode_ == Mode::NPole ? -rho * coslam : rho * coslam};
    }
    double sinphi = std::sin(phi), cosphi = std::cos(phi);
    if (mode_ == Mode::Equit || mode_ == Mode::Obliq) {
      double b = mode_ == Mode::Equit ? 1.0 + cosphi * coslam : 1.0 + sinb1_ * sinphi + cosb1_ * cosphi * coslam;
      if (b <= 1e-10) return std::nullopt;
      b = std::sqrt(2.0 / b);
      double y = mode_ == Mode::Equit ? b * sinphi : b * (cosb1_ * sinphi - sinb1_ * cosphi * coslam);
      return Xy{b * cosphi * sinlam, y};
    }
    if (std::fabs(phi0_ + phi) < 1e-10) return std::nullopt;
    double r = mode_ == Mode::SPole ? 2.0 * std::cos(kQuarterPi - 0.5 * phi) : 2.0 * std::sin(kQuarterPi - 0.5 * phi);
    return Xy{r * sinlam, mode_ == Mode::SPole ? r * coslam : -r * coslam};
  }

  std::optional<Xy> inv(double x, double y) const override {
    if (es_ != 0.0) {
      double ab;
      if (mode_ == Mode::Equit || mode_ == Mode::Obliq) {
        x /= dd_;
        y *= dd_;
        double rho = std::hypot(x, y);
        if (rho < 1e-10) return Xy{0.0, phi0_};
        double s = 2.0 * std::asin(0.5 * rho / rq_);
        double cs = std::cos(s), ss = std::sin(s);
        x *= ss;
        if (mode_ == Mode::Obliq) {
          ab = cs * sinb1_ + y * ss * cosb1_ / rho;
          y = rho * cosb1_ * cs - y * sinb1_ * ss;
        } else {
          ab = y * ss / rho;
          y = rho * cs;
        }
      } else {
        if (mode_ == Mode::NPole) y = -y;
        double w = x * x + y * y;
        if (w == 0.0) return Xy{0.0, phi0_};
        ab = 1.0 - w / qp_;
        if (mode_ == Mode::SPole) ab = -ab;
        // Past the circle the opposite pole maps to there is no point; only
        // rounding past it is clamped below.
        if (std::fabs(ab) - 1e-10 > 1.0) return std::nullopt;
      }
      return Xy{std::atan2(x, y), math::authalic_inverse(std::clamp(ab, -1.0, 1.0) * qp_, qp_, e_, one_es_, apa_)};
    }
    double rho = std::hypot(x, y);
    if (0.5 * rho > 1.0) return std::nullopt;
    double z = 2.0 * std::asin(0.5 * rho);
    double sz = std::sin(z), cz = std::cos(z);
    switch (mode_) {
      case Mode::Equit:
      case Mode::Obliq: {
        double phi;
        if (mode_ == Mode::Equit) {
          phi = std::fabs(rho) <= 1e-10 ? 0.0 : std::asin(y * sz / rho);
          x *= sz;
          y = rho * cz;
        } else {
          phi = std::fabs(rho) <= 1e-10 ? phi0_ : std::asin(cz * sinb1_ + y * sz * cosb1_ / rho);
          x *= sz * cosb1_;
          y = rho * (cz - std::sin(phi) * sinb1_);
        }
        return Xy{y == 0.0 ? 0.0 : std::atan2(x, y), phi};
      }
      case Mode::NPole: return Xy{std::atan2(x, -y), kHalfPi - z};
      case Mode::SPole: return Xy{std::atan2(x, y), z - kHalfPi};
    }
    return std::nullopt;
  }

 private:
  Mode mode_;
  double e_, es_, one_es_, phi0_;
  double qp_ = 0.0, rq_ = 0.0, dd_ = 0.0, xmf_ = 0.0, ymf_ = 0.0, sinb1_ = 0.0, cosb1_ = 0.0;
  std::array<double, 3> apa_{};
};

}  // namespace

Result<ProjRef> make_laea(ProjSetup& s) { return ProjRef(std::make_shared<Laea>(mode_of(s.phi0), s.ell, s.phi0)); }

}  // namespace gorvex::crs::projections

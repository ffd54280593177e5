// Stereographic in its polar, equatorial and oblique aspects; the universal
// polar stereographic grid is its polar case with fixed constants.
// Source: Snyder, USGS PP 1395, chapter 21: the sphere (eqs. 21-2 to 21-4,
// 20-14 to 20-18), the ellipsoid through the conformal latitude chi
// (eqs. 3-1, 21-27 to 21-39); the polar case with a latitude of true scale
// uses eq. 21-34 (no k0 there), otherwise the pole scale of eq. 21-33.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

double conformal_lat(double phi, double e) {
  double s = e * std::sin(phi);
  return 2.0 * std::atan(std::tan(0.5 * (kHalfPi + phi)) * std::pow((1.0 - s) / (1.0 + s), 0.5 * e)) - kHalfPi;
}

class Stere final : public Proj {
 public:
  Stere(Mode mode, double e, double phi0, double akm1, double sin_x1, double cos_x1)
      : mode_(mode), e_(e), phi0_(phi0), akm1_(akm1), sin_x1_(sin_x1), cos_x1_(cos_x1) {}

  std::string debug() const override {
    return debug_fields(std::string("Stere[") + mode_name(mode_) + "]",
                        {{"e", e_}, {"phi0", phi0_}, {"akm1", akm1_}, {"sin_x1", sin_x1_}, {"cos_x1", cos_x1_}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double sinlam = std::sin(lam), coslam = std::cos(lam);
    if (e_ != 0.0) {
      if (mode_ == Mode::NPole || mode_ == Mode::SPole) {
        double ph = phi, c = coslam;
        if (mode_ == Mode::SPole) {
          ph = -phi;
          c = -coslam;
        }
        // The opposite pole lies at infinity; the projection's own pole is
        // the origin (t = 0).
        if (std::fabs(ph + kHalfPi) < 1e-15) return std::nullopt;
        double rho = akm1_ * math::tsfn(ph, e_);
        return Xy{rho * sinlam, -rho * c};
      }
      double x = conformal_lat(phi, e_);
      double sinx = std::sin(x), cosx = std::cos(x);
      double a, y;
      if (mode_ == Mode::Obliq) {
        double d = cos_x1_ * (1.0 + sin_x1_ * sinx + cos_x1_ * cosx * coslam);
        if (d == 0.0) return std::nullopt;
        a = akm1_ / d;
        y = a * (cos_x1_ * sinx - sin_x1_ * cosx * coslam);
      } else {
        double d = 1.0 + cosx * coslam;
        if (d == 0.0) return std::nullopt;
        a = akm1_ / d;
        y = a * sinx;
      }
      return Xy{a * cosx * sinlam, y};
    }
    double sinphi = std::sin(phi), cosphi = std::cos(phi);
    if (mode_ == Mode::Equit || mode_ == Mode::Obliq) {
      double d = mode_ == Mode::Equit ? 1.0 + cosphi * coslam : 1.0 + sin_x1_ * sinphi + cos_x1_ * cosphi * coslam;
      if (d <= 1e-10) return std::nullopt;
      double a = akm1_ / d;
      double y = mode_ == Mode::Equit ? a * sinphi : a * (cos_x1_ * sinphi - sin_x1_ * cosphi * coslam);
      return Xy{a * cosphi * sinlam, y};
    }
    double ph = phi, c = coslam;
    if (mode_ == Mode::NPole) {
      ph = -phi;
      c = -coslam;
    }
    if (std::fabs(ph - kHalfPi) < 1e-8) return std::nullopt;
    double rho = akm1_ * std::tan(kQuarterPi + 0.5 * ph);
    return Xy{rho * sinlam, rho * c};
  }

  std::optional<Xy> inv(double x, double y) const override {
    double rho = std::hypot(x, y);
    if (e_ != 0.0) {
      double tp, phil, halfpi, halfe;
      if (mode_ == Mode::NPole || mode_ == Mode::SPole) {
        if (mode_ == Mode::NPole) y = -y;
        tp = -rho / akm1_;
        phil = kHalfPi - 2.0 * std::atan(tp);
        halfpi = -kHalfPi;
        halfe = -0.5 * e_;
      } else {
        double chi = 2.0 * std::atan2(rho * cos_x1_, akm1_);
        double cosc = std::cos(chi), sinc = std::sin(chi);
        phil = rho == 0.0 ? std::asin(cosc * sin_x1_) : std::asin(cosc * sin_x1_ + y * sinc * cos_x1_ / rho);
        tp = std::tan(0.5 * (kHalfPi + phil));
        x *= sinc;
        y = rho * cos_x1_ * cosc - y * sin_x1_ * sinc;
        halfpi = kHalfPi;
        halfe = 0.5 * e_;
      }
      for (int i = 0; i < 8; ++i) {
        double s = e_ * std::sin(phil);
        double phi = 2.0 * std::atan(tp * std::pow((1.0 + s) / (1.0 - s), halfe)) - halfpi;
        if (std::fabs(phil - phi) < 1e-10) {
          if (mode_ == Mode::SPole) phi = -phi;
          double lam = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(x, y);
          return Xy{lam, phi};
        }
        phil = phi;
      }
      return std::nullopt;
    }
    double c = 2.0 * std::atan(rho / akm1_);
    double sinc = std::sin(c), cosc = std::cos(c);
    switch (mode_) {
      case Mode::Equit: {
        double phi = std::fabs(rho) <= 1e-10 ? 0.0 : std::asin(y * sinc / rho);
        double lam = (cosc == 0.0 && x == 0.0) ? 0.0 : std::atan2(x * sinc, rho * cosc);
        return Xy{lam, phi};
      }
      case Mode::Obliq: {
        double phi = std::fabs(rho) <= 1e-10 ? phi0_ : std::asin(cosc * sin_x1_ + y * sinc * cos_x1_ / rho);
        double cp = cosc - sin_x1_ * std::sin(phi);
        double lam = (cp == 0.0 && x == 0.0) ? 0.0 : std::atan2(x * sinc * cos_x1_, cp * rho);
        return Xy{lam, phi};
      }
      default: {
        if (mode_ == Mode::NPole) y = -y;
        double phi = std::fabs(rho) <= 1e-10 ? phi0_ : (mode_ == Mode::SPole ? std::asin(-cosc) : std::asin(cosc));
        double lam = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(x, y);
        return Xy{lam, phi};
      }
    }
  }

 private:
  Mode mode_;
  double e_, phi0_, akm1_, sin_x1_, cos_x1_;
};

}  // namespace

// The stereographic of `s` with its true-scale latitude `phits` (the pole
// itself: scale k0 there).
static Result<ProjRef> make_stere_at(ProjSetup& s, double phits) {
  Mode mode = mode_of(s.phi0);
  const double e = s.ell.e, es = s.ell.es, k0 = s.k0, phi0 = s.phi0;
  double akm1 = 0.0, sin_x1 = 0.0, cos_x1 = 0.0;
  bool polar = mode == Mode::NPole || mode == Mode::SPole;
  if (es != 0.0) {
    if (polar) {
      if (std::fabs(phits - kHalfPi) < 1e-10) {
        akm1 = 2.0 * k0 / std::sqrt(std::pow(1.0 + e, 1.0 + e) * std::pow(1.0 - e, 1.0 - e));
      } else {
        double sn = std::sin(phits);
        akm1 = std::cos(phits) / math::tsfn(phits, e) / std::sqrt(1.0 - es * sn * sn);
      }
    } else {
      double x = conformal_lat(phi0, e);
      double sn = std::sin(phi0);
      akm1 = 2.0 * k0 * std::cos(phi0) / std::sqrt(1.0 - es * sn * sn);
      sin_x1 = std::sin(x);
      cos_x1 = std::cos(x);
    }
  } else {
    if (mode == Mode::Equit) {
      akm1 = 2.0 * k0;
    } else if (mode == Mode::Obliq) {
      akm1 = 2.0 * k0;
      sin_x1 = std::sin(phi0);
      cos_x1 = std::cos(phi0);
    } else {
      akm1 = std::fabs(phits - kHalfPi) >= 1e-10 ? std::cos(phits) / std::tan(kQuarterPi - 0.5 * phits) : 2.0 * k0;
    }
  }
  return ProjRef(std::make_shared<Stere>(mode, e, phi0, akm1, sin_x1, cos_x1));
}

Result<ProjRef> make_stere(ProjSetup& s) {
  return make_stere_at(s, std::fabs(s.params.angle("lat_ts").value_or(kHalfPi)));
}

// The grid fixes its pole, scale and false origin; a lat_ts or lat_0 in the
// text changes none of them.
Result<ProjRef> make_ups(ProjSetup& s) {
  s.phi0 = s.params.has("south") ? -kHalfPi : kHalfPi;
  s.lam0 = 0.0;
  s.k0 = 0.994;
  s.x0 = 2000000.0;
  s.y0 = 2000000.0;
  return make_stere_at(s, kHalfPi);
}

}  // namespace gorvex::crs::projections

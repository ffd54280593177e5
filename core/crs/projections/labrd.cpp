// Laborde oblique Mercator (Madagascar).
// Source: J. Laborde, "Traite des projections des cartes geographiques"
// (1928), in the form of IOGP Guidance Note 7-2, section 3.2.4.3 ("Laborde
// Oblique Mercator"): a Gauss sphere, a transverse Mercator on it by series
// in lambda, and a cubic complex correction for the azimuth.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

class Labrd final : public Proj {
 public:
  Labrd(const math::Ell& ell, double k0, double phi0, double azi)
      : e_(ell.e), one_es_(ell.one_es), k0_(k0), phi0_(phi0) {
    double sinp = std::sin(phi0);
    double w = 1.0 - ell.es * sinp * sinp;
    double n = 1.0 / std::sqrt(w);
    double r = one_es_ * n / w;
    krg_ = k0 * std::sqrt(n * r);
    p0s_ = std::atan(std::sqrt(r / n) * std::tan(phi0));
    a_ = sinp / std::sin(p0s_);
    double t = e_ * sinp;
    c_ = 0.5 * e_ * a_ * std::log((1.0 + t) / (1.0 - t)) - a_ * std::log(std::tan(kQuarterPi + 0.5 * phi0)) +
         std::log(std::tan(kQuarterPi + 0.5 * p0s_));
    double cbp = 1.0 / (12.0 * krg_ * krg_);
    ca_ = (1.0 - std::cos(2.0 * azi)) * cbp;
    cb_ = std::sin(2.0 * azi) * cbp;
    cc_ = 3.0 * (ca_ * ca_ - cb_ * cb_);
    cd_ = 6.0 * ca_ * cb_;
  }

  std::string debug() const override {
    return debug_fields("Labrd", {{"e", e_}, {"one_es", one_es_}, {"k0", k0_}, {"phi0", phi0_}, {"krg", krg_},
                                  {"p0s", p0s_}, {"a", a_}, {"c", c_}, {"ca", ca_}, {"cb", cb_}, {"cc", cc_},
                                  {"cd", cd_}});
  }

  double sphere_lat(double phi) const {
    double v1 = a_ * std::log(std::tan(kQuarterPi + 0.5 * phi));
    double t = e_ * std::sin(phi);
    double v2 = 0.5 * e_ * a_ * std::log((1.0 + t) / (1.0 - t));
    return 2.0 * (std::atan(std::exp(v1 - v2 + c_)) - kQuarterPi);
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double ps = sphere_lat(phi);
    double i1 = ps - p0s_;
    double cosps = std::cos(ps), sinps = std::sin(ps);
    double cosps2 = cosps * cosps, sinps2 = sinps * sinps;
    double i4 = a_ * cosps;
    double i2 = 0.5 * a_ * i4 * sinps;
    double i3 = i2 * a_ * a_ * (5.0 * cosps2 - sinps2) / 12.0;
    double i6 = i4 * a_ * a_;
    double i5 = i6 * (cosps2 - sinps2) / 6.0;
    i6 *= a_ * a_ * (5.0 * cosps2 * cosps2 + sinps2 * (sinps2 - 18.0 * cosps2)) / 120.0;
    double l = lam * lam;
    double x = krg_ * lam * (i4 + l * (i5 + l * i6));
    double y = krg_ * (i1 + l * (i2 + l * i3));
    double x2 = x * x, y2 = y * y;
    double v1 = 3.0 * x * y2 - x * x2;
    double v2 = y * y2 - 3.0 * x2 * y;
    return Xy{x + ca_ * v1 + cb_ * v2, y + ca_ * v2 - cb_ * v1};
  }

  // The published inverse is a series (or a truncated polynomial); a few Newton
  // steps on the forward make it its exact inverse.
  std::optional<Xy> inv(double x, double y) const override {
    auto approx = inv_series(x, y);
    if (!approx) return std::nullopt;
    return polish_inverse(*this, x, y, *approx);
  }

  std::optional<Xy> inv_series(double x, double y) const {
    double x2 = x * x, y2 = y * y;
    double v1 = 3.0 * x * y2 - x * x2;
    double v2 = y * y2 - 3.0 * x2 * y;
    double v3 = x * (5.0 * y2 * y2 + x2 * (x2 - 10.0 * y2));
    double v4 = y * (5.0 * x2 * x2 + y2 * (y2 - 10.0 * x2));
    double xp = x - ca_ * v1 - cb_ * v2 + cc_ * v3 + cd_ * v4;
    double yp = y + cb_ * v1 - ca_ * v2 - cd_ * v3 + cc_ * v4;
    double ps = p0s_ + yp / krg_;
    double pe = ps + phi0_ - p0s_;
    for (int i = 0; i < 20; ++i) {
      double d = ps - sphere_lat(pe);
      pe += d;
      if (std::fabs(d) < 1e-10) break;
    }
    double t = e_ * std::sin(pe);
    double w = 1.0 - t * t;
    double re = one_es_ / (w * std::sqrt(w));
    double tn = std::tan(ps), t2 = tn * tn;
    double s = krg_ * krg_;
    double d = re * k0_ * krg_;
    double i7 = tn / (2.0 * d);
    double i8 = tn * (5.0 + 3.0 * t2) / (24.0 * d * s);
    d = std::cos(ps) * krg_ * a_;
    double i9 = 1.0 / d;
    d *= s;
    double i10 = (1.0 + 2.0 * t2) / (6.0 * d);
    double i11 = (5.0 + t2 * (28.0 + 24.0 * t2)) / (120.0 * d * s);
    double xp2 = xp * xp;
    return Xy{xp * (i9 + xp2 * (-i10 + xp2 * i11)), pe + xp2 * (-i7 + i8 * xp2)};
  }

 private:
  double e_, one_es_, k0_, phi0_, krg_ = 0.0, p0s_ = 0.0, a_ = 0.0, c_ = 0.0, ca_ = 0.0, cb_ = 0.0, cc_ = 0.0,
                                  cd_ = 0.0;
};

}  // namespace

Result<ProjRef> make_labrd(ProjSetup& s) {
  // The Gauss sphere's latitude of origin divides by sin(lat_0).
  if (std::fabs(s.phi0) < 1e-10) return kxbase::Err(Error::crs("labrd: lat_0 must not be 0"));
  return ProjRef(std::make_shared<Labrd>(s.ell, s.k0, s.phi0, s.params.angle("azi").value_or(0.0)));
}

}  // namespace gorvex::crs::projections

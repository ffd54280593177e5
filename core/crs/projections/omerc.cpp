// Hotine oblique Mercator, centre-point form (azimuth and/or rectified-grid
// angle), with or without the offset of the natural origin (variants B and A).
// Source: Snyder, USGS PP 1395, chapter 9 (eqs. 9-11 to 9-45 and 9-46 to 9-61)
// and IOGP Guidance Note 7-2, section 3.2.4; the inverse latitude through the
// isometric latitude with math::sinhpsi2tanphi rather than eq. 7-9.
#include <algorithm>
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

struct OmercFields {
  double e, a, b, e_, arb, bra, rb, singam, cosgam, sinrot, cosrot, v_pole_n, v_pole_s, u_0;
  bool no_rot;
};

class Omerc final : public Proj {
 public:
  explicit Omerc(const OmercFields& f) : f_(f) {}

  std::string debug() const override {
    return debug_fields("Omerc", {{"e", f_.e}, {"a", f_.a}, {"b", f_.b}, {"e_", f_.e_}, {"arb", f_.arb},
                                  {"bra", f_.bra}, {"rb", f_.rb}, {"singam", f_.singam}, {"cosgam", f_.cosgam},
                                  {"sinrot", f_.sinrot}, {"cosrot", f_.cosrot}, {"v_pole_n", f_.v_pole_n},
                                  {"v_pole_s", f_.v_pole_s}, {"u_0", f_.u_0}, {"no_rot", f_.no_rot}});
  }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double u, v;
    if (std::fabs(std::fabs(phi) - kHalfPi) > 1e-10) {
      double w = f_.e_ / std::pow(math::tsfn(phi, f_.e), f_.b);
      double s = 0.5 * (w - 1.0 / w), t = 0.5 * (w + 1.0 / w);
      double vv = std::sin(f_.b * lam);
      double uu = (s * f_.singam - vv * f_.cosgam) / t;
      if (std::fabs(std::fabs(uu) - 1.0) < 1e-10) return std::nullopt;
      v = 0.5 * f_.arb * std::log((1.0 - uu) / (1.0 + uu));
      double c = std::cos(f_.b * lam);
      u = std::fabs(c) < 1e-7 ? f_.a * lam : f_.arb * std::atan2(s * f_.cosgam + vv * f_.singam, c);
    } else {
      v = phi > 0.0 ? f_.v_pole_n : f_.v_pole_s;
      u = f_.arb * phi;
    }
    if (f_.no_rot) return Xy{u, v};
    u -= f_.u_0;
    return Xy{v * f_.cosrot + u * f_.sinrot, u * f_.cosrot - v * f_.sinrot};
  }

  std::optional<Xy> inv(double x, double y) const override {
    double u, v;
    if (f_.no_rot) {
      v = y;
      u = x;
    } else {
      v = x * f_.cosrot - y * f_.sinrot;
      u = y * f_.cosrot + x * f_.sinrot + f_.u_0;
    }
    double q = std::exp(-f_.bra * v);
    if (q == 0.0) return std::nullopt;
    double s = 0.5 * (q - 1.0 / q), t = 0.5 * (q + 1.0 / q);
    double vv = std::sin(f_.bra * u);
    double uu = (vv * f_.cosgam + s * f_.singam) / t;
    if (std::fabs(std::fabs(uu) - 1.0) < 1e-10) return Xy{0.0, uu < 0.0 ? -kHalfPi : kHalfPi};
    double g = std::pow(f_.e_ / std::sqrt((1.0 + uu) / (1.0 - uu)), 1.0 / f_.b);
    double phi = std::atan(math::sinhpsi2tanphi(0.5 * (1.0 / g - g), f_.e));
    double lam = -f_.rb * std::atan2(s * f_.cosgam - vv * f_.singam, std::cos(f_.bra * u));
    return Xy{lam, phi};
  }

 private:
  OmercFields f_;
};

}  // namespace

Result<ProjRef> make_omerc(ProjSetup& s) {
  auto alpha = s.params.angle("alpha");
  auto gamma = s.params.angle("gamma");
  if (!alpha && !gamma) return kxbase::Err(Error::crs("omerc: two-point form is not supported"));
  double lonc = s.params.angle("lonc").value_or(0.0);
  const double es = s.ell.es, e = s.ell.e, one_es = s.ell.one_es, phi0 = s.phi0, k0 = s.k0;
  double com = std::sqrt(one_es);
  double a, b, d, ee, f;
  if (std::fabs(phi0) > 1e-10) {
    double sp = std::sin(phi0), cp = std::cos(phi0);
    double con = 1.0 - es * sp * sp;
    double cp2 = cp * cp;
    b = std::sqrt(1.0 + es * cp2 * cp2 / one_es);
    a = b * k0 * com / con;
    d = b * com / (cp * std::sqrt(con));
    double d2m1 = d * d - 1.0;
    f = d2m1 <= 0.0 ? 0.0 : std::copysign(std::sqrt(d2m1), phi0);
    f += d;
    ee = f * std::pow(math::tsfn(phi0, e), b);
  } else {
    b = 1.0 / com;
    a = k0;
    d = ee = f = 1.0;
  }
  double al, gamma0, gam;
  if (alpha) {
    al = *alpha;
    gamma0 = std::asin(std::clamp(std::sin(al) / d, -1.0, 1.0));
    gam = gamma ? *gamma : al;
  } else {
    gamma0 = gam = *gamma;
    al = std::asin(std::clamp(d * std::sin(gam), -1.0, 1.0));
  }
  s.lam0 = lonc - std::asin(std::clamp(0.5 * (f - 1.0 / f) * std::tan(gamma0), -1.0, 1.0)) / b;
  OmercFields o{};
  o.e = e;
  o.a = a;
  o.b = b;
  o.e_ = ee;
  o.singam = std::sin(gamma0);
  o.cosgam = std::cos(gamma0);
  o.sinrot = std::sin(gam);
  o.cosrot = std::cos(gam);
  o.rb = 1.0 / b;
  o.arb = a * o.rb;
  o.bra = 1.0 / o.arb;
  if (s.params.has("no_uoff") || s.params.has("no_off")) {
    o.u_0 = 0.0;
  } else {
    o.u_0 = std::fabs(o.arb * std::atan(std::sqrt(std::max(0.0, d * d - 1.0)) / std::cos(al)));
    if (phi0 < 0.0) o.u_0 = -o.u_0;
  }
  o.v_pole_n = o.arb * std::log(std::tan(kQuarterPi - 0.5 * gamma0));
  o.v_pole_s = o.arb * std::log(std::tan(kQuarterPi + 0.5 * gamma0));
  o.no_rot = s.params.has("no_rot");
  return ProjRef(std::make_shared<Omerc>(o));
}

}  // namespace gorvex::crs::projections

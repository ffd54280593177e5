// New Zealand Map Grid: a complex polynomial of the isometric-latitude series.
// Source: W. I. Reilly, "A conformal mapping projection with minimum scale
// error", Survey Review 30 (1990), with the coefficients of the published
// grid definition as listed in IOGP Guidance Note 7-2, section 3.2.7. The
// inverse solves the complex polynomial by Newton-Raphson.
#include <cmath>

#include "core/crs/projections/projections.h"

namespace gorvex::crs::projections {

namespace {

constexpr double kRadToSeries = 2.0626480624709638;  // radians to 1e5 arc-seconds
constexpr double kSeriesToRad = 0.484813681109536;
constexpr double kPsi[] = {0.6399175073, -0.1358797613, 0.063294409, -0.02526853, 0.0117879,
                           -0.0055161,   0.0026906,     -0.001333,   0.00067,     -0.00034};
constexpr double kPhi[] = {1.5627014243, 0.5185406398, -0.03333098, -0.1052906, -0.0368594,
                           0.007317,     0.0122,       0.00394,     -0.0013};
constexpr double kBr[] = {0.7557853228, 0.249204646, -0.001541739, -0.10162907, -0.26623489, -0.6870983};
constexpr double kBi[] = {0.0, 0.003371507, 0.04105856, 0.01727609, -0.36249218, -1.1651967};

struct C {
  double re, im;
};
C mul(C a, C b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// z (B1 + z (B2 + ... + z B6))
C poly(C z) {
  C acc{kBr[5], kBi[5]};
  for (int k = 4; k >= 0; --k) {
    acc = mul(acc, z);
    acc.re += kBr[k];
    acc.im += kBi[k];
  }
  return mul(acc, z);
}

// B1 + 2 B2 z + ... + 6 B6 z^5
C dpoly(C z) {
  C acc{6.0 * kBr[5], 6.0 * kBi[5]};
  for (int k = 4; k >= 0; --k) {
    acc = mul(acc, z);
    acc.re += (k + 1) * kBr[k];
    acc.im += (k + 1) * kBi[k];
  }
  return acc;
}

class Nzmg final : public Proj {
 public:
  explicit Nzmg(double phi0) : phi0_(phi0) {}

  std::string debug() const override { return debug_fields("Nzmg", {{"phi0", phi0_}}); }

  std::optional<Xy> fwd(double lam, double phi) const override {
    double d = (phi - phi0_) * kRadToSeries;
    double psi = 0.0;
    for (int k = 9; k >= 0; --k) psi = psi * d + kPsi[k];
    psi *= d;
    C w = poly({psi, lam});
    return Xy{w.im, w.re};
  }

  // The published inverse is a series (or a truncated polynomial); a few Newton
  // steps on the forward make it its exact inverse.
  std::optional<Xy> inv(double x, double y) const override {
    auto approx = inv_series(x, y);
    if (!approx) return std::nullopt;
    return polish_inverse(*this, x, y, *approx);
  }

  std::optional<Xy> inv_series(double x, double y) const {
    C t{y, x};
    C z = t;
    for (int i = 0; i < 20; ++i) {
      C f = poly(z);
      f.re -= t.re;
      f.im -= t.im;
      C fp = dpoly(z);
      double den = fp.re * fp.re + fp.im * fp.im;
      // dz = -f / f' = -f conj(f') / |f'|^2
      C dz{-(f.re * fp.re + f.im * fp.im) / den, -(f.im * fp.re - f.re * fp.im) / den};
      z.re += dz.re;
      z.im += dz.im;
      if (std::fabs(dz.re) + std::fabs(dz.im) <= 1e-10) {
        double r = z.re, phi = 0.0;
        for (int k = 8; k >= 0; --k) phi = phi * r + kPhi[k];
        return Xy{z.im, phi0_ + r * phi * kSeriesToRad};
      }
    }
    return std::nullopt;
  }

 private:
  double phi0_;
};

}  // namespace

Result<ProjRef> make_nzmg(ProjSetup& s) {
  double es = s.ell.es < 1e-15 ? 0.0 : s.ell.es;
  s.ell = math::Ell::from_es(6378388.0, es);
  s.phi0 = -0.7155849933176751;
  s.lam0 = 3.01941960595019;
  s.x0 = 2510000.0;
  s.y0 = 6023150.0;
  return ProjRef(std::make_shared<Nzmg>(s.phi0));
}

}  // namespace gorvex::crs::projections

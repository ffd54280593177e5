// New Zealand Map Grid over the series the projection library defines; the
// inverse solves the complex polynomial by Newton-Raphson and polishes the
// latitude series against the forward.
#include <cmath>

#include "core/crs/projections/projections.h"
#include "projection_lib/projections/new_zealand_map_grid_series.h"

namespace gorvex::crs::projections {

namespace {

using kxprojection::nzmg::Complex;

class Nzmg final : public Proj {
 public:
  explicit Nzmg(double phi0) : phi0_(phi0) {}

  std::string debug() const override { return debug_fields("Nzmg", {{"phi0", phi0_}}); }

  std::optional<Xy> fwd(double lam, double phi) const override {
    const double psi = kxprojection::nzmg::psi_of((phi - phi0_) * kxprojection::nzmg::kRadToSeries);
    const Complex w = kxprojection::nzmg::grid_of({psi, lam});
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
    const std::optional<Complex> z = kxprojection::nzmg::solve_grid({y, x}, 1e-10, 20);
    if (!z) return std::nullopt;
    const double d = kxprojection::nzmg::latitude_series(z->re);
    return Xy{z->im, phi0_ + d * kxprojection::nzmg::kSeriesToRad};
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

// New Zealand Map Grid: a complex polynomial in the isometric-latitude series.
//
// Source: W. I. Reilly, "A conformal mapping projection with minimum scale
// error", Survey Review 30 (1990), with the coefficients of the published
// grid definition as listed in IOGP Guidance Note 7-2 (New Zealand Map Grid).
// The inverse solves the complex polynomial by Newton-Raphson and then the
// latitude series by Newton's method, so that it undoes the forward exactly
// rather than to the published inverse series' few centimetres.
#include <cmath>

#include "projection_lib/projections/new_zealand_map_grid_series.h"
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::nzmg {

namespace {

constexpr double kPsi[] = {0.6399175073, -0.1358797613, 0.063294409, -0.02526853, 0.0117879,
                           -0.0055161,   0.0026906,     -0.001333,   0.00067,     -0.00034};
constexpr double kPhi[] = {1.5627014243, 0.5185406398, -0.03333098, -0.1052906, -0.0368594,
                           0.007317,     0.0122,       0.00394,     -0.0013};
constexpr double kBr[] = {0.7557853228, 0.249204646, -0.001541739, -0.10162907, -0.26623489, -0.6870983};
constexpr double kBi[] = {0.0, 0.003371507, 0.04105856, 0.01727609, -0.36249218, -1.1651967};

Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// B1 + 2 B2 z + ... + 6 B6 z^5
Complex dpoly(Complex z) {
  Complex acc{6.0 * kBr[5], 6.0 * kBi[5]};
  for (int k = 4; k >= 0; --k) {
    acc = mul(acc, z);
    acc.re += (k + 1) * kBr[k];
    acc.im += (k + 1) * kBi[k];
  }
  return acc;
}

}  // namespace

double psi_of(double d) {
  double s = 0;
  for (int k = 9; k >= 0; --k) s = s * d + kPsi[k];
  return s * d;
}

double dpsi_of(double d) {
  double s = 0;
  for (int k = 9; k >= 0; --k) s = s * d + (k + 1) * kPsi[k];
  return s;
}

double latitude_series(double psi) {
  double d = 0;
  for (int k = 8; k >= 0; --k) d = d * psi + kPhi[k];
  return d * psi;
}

// z (B1 + z (B2 + ... + z B6))
Complex grid_of(Complex z) {
  Complex acc{kBr[5], kBi[5]};
  for (int k = 4; k >= 0; --k) {
    acc = mul(acc, z);
    acc.re += kBr[k];
    acc.im += kBi[k];
  }
  return mul(acc, z);
}

std::optional<Complex> solve_grid(Complex t, double tolerance, int max_steps) {
  Complex z = t;
  for (int i = 0; i < max_steps; ++i) {
    Complex f = grid_of(z);
    f.re -= t.re;
    f.im -= t.im;
    const Complex fp = dpoly(z);
    const double den = fp.re * fp.re + fp.im * fp.im;
    if (!(den > 0)) return std::nullopt;
    // dz = −f / f' = −f·conj(f') / |f'|²
    const Complex dz{-(f.re * fp.re + f.im * fp.im) / den, -(f.im * fp.re - f.re * fp.im) / den};
    z.re += dz.re;
    z.im += dz.im;
    if (std::fabs(dz.re) + std::fabs(dz.im) <= tolerance)
      return std::isfinite(z.re) && std::isfinite(z.im) ? std::optional(z) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kxprojection::nzmg

namespace kxprojection::projections {

namespace {

using nzmg::Complex;
using nzmg::dpsi_of;
using nzmg::psi_of;

class NewZealandMapGridProj final : public ProjectionImpl {
 public:
  explicit NewZealandMapGridProj(const ProjectionParams& p)
      : a_(p.ellipsoid.a), lon0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), fe_(p.false_easting),
        fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double lam = wrap_pi(to_rad(lon) - lon0_);
    const Complex w = nzmg::grid_of({psi_of((phi - phi0_) * nzmg::kRadToSeries), lam});
    const XY out{fe_ + a_ * w.im, fn_ + a_ * w.re};
    if (!std::isfinite(out.x) || !std::isfinite(out.y)) {
      return kxbase::Err(ProjectionError::out_of_bounds("the point is too far from New Zealand's grid"));
    }
    return out;
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const Complex t{(y - fn_) / a_, (x - fe_) / a_};
    const std::optional<Complex> solved = nzmg::solve_grid(t, 1e-14, 30);
    if (!solved) {
      return kxbase::Err(ProjectionError::out_of_bounds("the grid coordinates lie outside New Zealand's grid"));
    }
    const Complex z = *solved;
    // The published latitude series as the start, then Newton on ψ(d).
    double d = nzmg::latitude_series(z.re);
    for (int i = 0; i < 8; ++i) {
      const double slope = dpsi_of(d);
      if (!(std::fabs(slope) > 1e-12)) break;
      const double step = (psi_of(d) - z.re) / slope;
      d -= step;
      if (std::fabs(step) < 1e-15) break;
    }
    const double phi = phi0_ + d * nzmg::kSeriesToRad;
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    return XY{to_deg(wrap_pi(lon0_ + z.im)), to_deg(phi)};
  }

 private:
  double a_, lon0_, phi0_, fe_, fn_;
};

}  // namespace

ProjResult<ImplPtr> make_new_zealand_map_grid(const ProjectionParams& p) {
  return make_impl<NewZealandMapGridProj>(p);
}

}  // namespace kxprojection::projections

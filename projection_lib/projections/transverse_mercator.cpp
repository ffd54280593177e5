// Transverse Mercator (ellipsoidal), also UTM and the south-orientated form.
//
// Source: C. F. F. Karney, "Transverse Mercator with an accuracy of a few
// nanometers", Journal of Geodesy 85 (2011) 475–485: Krüger's series in the
// third flattening n carried to n⁶ (eqs. 35 and 36), the conformal latitude
// of eqs. 7–9 and Newton's method of eqs. 19–21 for the inverse. The same
// series, to n⁴, are EPSG Guidance Note 7-2's formulas for method 9807.
//
// Departure: the USGS series in A and D (Snyder, Professional Paper 1395,
// eqs. 8-9 to 8-18) drift by about a millimetre at 3° from the central
// meridian and by centimetres to metres across the wider zones EPSG defines
// (national grids and 6° Gauss–Krüger zones); their inverse does not undo
// the forward better than ~1e-8°. The Krüger series stay within nanometres
// inside 3900 km of the central meridian and round-trip to ~1e-12°. The
// record fields read are the same: a and e2 (n is derived from e2), lon0,
// lat0, the scale, false easting and northing. The longitude difference is
// not wrapped and no input is rejected.
#include <array>
#include <cmath>

#include "projection_lib/projections/axis_oriented.h"
#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

namespace {

constexpr int kOrder = 6;

class TransverseMercatorProj final : public ProjectionImpl {
 public:
  explicit TransverseMercatorProj(const ProjectionParams& p)
      : e2_(p.ellipsoid.e2),
        e_(std::sqrt(p.ellipsoid.e2)),
        lon0_deg_(p.lon0),
        lon0_(to_rad(p.lon0)),
        k0_(p.scale),
        fe_(p.false_easting),
        fn_(p.false_northing) {
    // Third flattening n = f / (2 − f), written through e2 so that only the
    // stored e2 is read: with s = √(1 − e2), f = 1 − s and n = (1 − s)/(1 + s).
    const double s = std::sqrt(1 - e2_);
    const double n = (1 - s) / (1 + s);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    // Rectifying radius (Karney eq. 14).
    big_a_ = p.ellipsoid.a / (1 + n) * (1 + n2 / 4 + n4 / 64 + n6 / 256);
    alpha_ = {n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180 - 127 * n5 / 288 +
                  7891 * n6 / 37800,
              13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440 + 281 * n5 / 630 -
                  1983433 * n6 / 1935360,
              61 * n3 / 240 - 103 * n4 / 140 + 15061 * n5 / 26880 + 167603 * n6 / 181440,
              49561 * n4 / 161280 - 179 * n5 / 168 + 6601661 * n6 / 7257600,
              34729 * n5 / 80640 - 3418889 * n6 / 1995840,
              212378941 * n6 / 319334400};
    beta_ = {n / 2 - 2 * n2 / 3 + 37 * n3 / 96 - n4 / 360 - 81 * n5 / 512 + 96199 * n6 / 604800,
             n2 / 48 + n3 / 15 - 437 * n4 / 1440 + 46 * n5 / 105 - 1118711 * n6 / 3870720,
             17 * n3 / 480 - 37 * n4 / 840 - 209 * n5 / 4480 + 5569 * n6 / 90720,
             4397 * n4 / 161280 - 11 * n5 / 504 - 830251 * n6 / 7257600,
             4583 * n5 / 161280 - 108847 * n6 / 3991680,
             20648693 * n6 / 638668800};
    // Northing of the natural origin on the central meridian.
    y0_ = k0_ * big_a_ * xi_eta(to_rad(p.lat0), 0.0)[0];
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    const auto xe = xi_eta(to_rad(lat), to_rad(lon) - lon0_);
    return XY{fe_ + k0_ * big_a_ * xe[1], fn_ + k0_ * big_a_ * xe[0] - y0_};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    const double xi = (y - fn_ + y0_) / (k0_ * big_a_);
    const double eta = (x - fe_) / (k0_ * big_a_);
    double xi1 = xi, eta1 = eta;
    for (int j = 1; j <= kOrder; ++j) {
      xi1 -= beta_[j - 1] * std::sin(2 * j * xi) * std::cosh(2 * j * eta);
      eta1 -= beta_[j - 1] * std::cos(2 * j * xi) * std::sinh(2 * j * eta);
    }
    const double sh = std::sinh(eta1), c = std::cos(xi1);
    const double lam = std::atan2(sh, c);
    const double tau1 = std::sin(xi1) / std::hypot(sh, c);
    const double phi = std::atan(tau_from_conformal(tau1));
    // Adding in degrees keeps the central meridian exact.
    return XY{lon0_deg_ + to_deg(lam), to_deg(phi)};
  }

 private:
  // τ' = tan of the conformal latitude for τ = tan φ (Karney eqs. 7–9).
  double conformal_tau(double tau) const {
    const double sigma = std::sinh(e_ * std::atanh(e_ * tau / std::hypot(1.0, tau)));
    return tau * std::hypot(1.0, sigma) - sigma * std::hypot(1.0, tau);
  }

  // Inverse of conformal_tau by Newton's method (Karney eqs. 19–21). It
  // converges in two or three steps for every finite τ'; the cap keeps the
  // loop bounded for any input.
  double tau_from_conformal(double tau1) const {
    if (!std::isfinite(tau1)) return tau1;
    double tau = tau1 / (1 - e2_);
    for (int i = 0; i < 8; ++i) {
      const double t1 = conformal_tau(tau);
      const double dtau = (tau1 - t1) * (1 + (1 - e2_) * tau * tau) /
                          ((1 - e2_) * std::hypot(1.0, tau) * std::hypot(1.0, t1));
      tau += dtau;
      if (!(std::fabs(dtau) >= 1e-14 * std::max(1.0, std::fabs(tau)))) break;
    }
    return tau;
  }

  // (ξ, η) of Krüger's series for latitude phi and longitude difference lam.
  std::array<double, 2> xi_eta(double phi, double lam) const {
    const double tau1 = conformal_tau(std::tan(phi));
    const double c = std::cos(lam);
    const double xi1 = std::atan2(tau1, c);
    const double eta1 = std::asinh(std::sin(lam) / std::hypot(tau1, c));
    double xi = xi1, eta = eta1;
    for (int j = 1; j <= kOrder; ++j) {
      xi += alpha_[j - 1] * std::sin(2 * j * xi1) * std::cosh(2 * j * eta1);
      eta += alpha_[j - 1] * std::cos(2 * j * xi1) * std::sinh(2 * j * eta1);
    }
    return {xi, eta};
  }

  double e2_, e_, lon0_deg_, lon0_, k0_, fe_, fn_;
  double big_a_ = 0, y0_ = 0;
  std::array<double, kOrder> alpha_{}, beta_{};
};

}  // namespace

ProjResult<ImplPtr> make_transverse_mercator(const ProjectionParams& p) {
  return make_impl<TransverseMercatorProj>(p);
}

ProjResult<ImplPtr> make_transverse_mercator_south(const ProjectionParams& p) {
  return make_axis_oriented(std::make_unique<const TransverseMercatorProj>(p), p.false_easting,
                            p.false_northing, true, true);
}

}  // namespace kxprojection::projections

// Aitoff and Winkel tripel (spherical), with a numerical inverse.
//
// Source: D. Aitoff, "Projections des cartes géographiques" (1889) and
// O. Winkel (1921), in the forms of J. P. Snyder, Flattening the Earth
// (1993): Aitoff doubles the x of the equatorial
// azimuthal equidistant of (λ/2, φ); Winkel tripel averages it with the
// equirectangular of standard parallel acos(2/π). Neither has a closed-form
// inverse; both use Newton's method on the forward (world_frame.h).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

double sinc(double a) { return std::fabs(a) < 1e-12 ? 1 - a * a / 6 : std::sin(a) / a; }

XY aitoff_unit(double lam, double phi) {
  const double c = std::cos(phi);
  const double s = sinc(acos_clamped(std::cos(lam / 2) * c));
  return XY{2 * c * std::sin(lam / 2) / s, std::sin(phi) / s};
}

struct Aitoff {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    return aitoff_unit(lam, phi);
  }
  ProjResult<XY> inv(double x, double y) const {
    auto f = [](double l, double p) -> ProjResult<XY> { return aitoff_unit(l, p); };
    return newton_inverse(f, x, y, std::clamp(0.5 * x, -kPi, kPi), std::clamp(y, -kHalfPi, kHalfPi), 50);
  }
};

// The equirectangular half on the standard parallel φ1: cos φ1 = 2/π
// (50.46°) unless the kind carries a parallel.
XY winkel_tripel_unit(double lam, double phi, double cos_phi1) {
  const XY a = aitoff_unit(lam, phi);
  return XY{0.5 * (lam * cos_phi1 + a.x), 0.5 * (phi + a.y)};
}

struct WinkelTripel {
  static constexpr bool kWrap = true;
  double cos_phi1 = 0.6366197723675814;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    return winkel_tripel_unit(lam, phi, cos_phi1);
  }
  ProjResult<XY> inv(double x, double y) const {
    auto f = [c = cos_phi1](double l, double p) -> ProjResult<XY> { return winkel_tripel_unit(l, p, c); };
    return newton_inverse(f, x, y, std::clamp(0.8 * x, -kPi, kPi), std::clamp(y, -kHalfPi, kHalfPi), 60);
  }
};

}  // namespace

ProjResult<ImplPtr> make_aitoff(const ProjectionParams& p) { return make_world<Aitoff>(p); }
ProjResult<ImplPtr> make_winkel_tripel(const ProjectionParams& p) {
  WinkelTripel model;
  if (p.kind.lat_ts) {
    model.cos_phi1 = std::cos(to_rad(*p.kind.lat_ts));
    if (std::fabs(model.cos_phi1) < 1e-15) {
      return kxbase::Err(ProjectionError::invalid_param("lat_1", "Winkel tripel standard parallel must not be a pole"));
    }
  }
  return make_world<WinkelTripel>(p, model);
}

}  // namespace kxprojection::projections

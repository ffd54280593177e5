// Loximuthal (spherical): straight rhumb lines from the central point.
//
// Source: K. Siemon (1935) and W. W. Tobler (1966), in the form of J. P.
// Snyder and P. M. Voxland, An Album of Map Projections, USGS Professional
// Paper 1453 (1989): y = φ − φ1, x = λ (φ − φ1)/ln(tan(π/4 + φ/2) /
// tan(π/4 + φ1/2)), or λ cos φ1 on the central parallel.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct Loximuthal {
  static constexpr bool kWrap = true;
  double phi1, cos_phi1, tan_phi1;
  static bool pole(double h) { return std::fabs(h) < 1e-8 || std::fabs(std::fabs(h) - kHalfPi) < 1e-8; }
  ProjResult<XY> fwd(double lam, double phi) const {
    const double d = phi - phi1;
    if (std::fabs(d) < 1e-8) return XY{lam * cos_phi1, d};
    const double h = phi / 2 + kQuarterPi;
    if (pole(h)) return XY{0.0, d};
    return XY{lam * d / std::log(std::tan(h) / tan_phi1), d};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = phi1 + y;
    if (std::fabs(y) < 1e-8) return XY{x / cos_phi1, phi};
    const double h = phi / 2 + kQuarterPi;
    if (pole(h)) return XY{0.0, phi};
    return XY{x * std::log(std::tan(h) / tan_phi1) / y, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_loximuthal(const ProjectionParams& p) {
  const double phi1 = to_rad(p.kind.lat1);
  return make_world<Loximuthal>(p, Loximuthal{phi1, std::cos(phi1), std::tan(phi1 / 2 + kQuarterPi)});
}

}  // namespace kxprojection::projections

// Tobler–Mercator (spherical), an equal-area companion of Mercator:
// x = k0 λ cos² φ, y = k0 asinh(tan φ).
//
// Source: W. R. Tobler, "A new companion for Mercator", Cartography and
// Geographic Information Science 45 (2018) 284–285.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct ToblerMercator {
  static constexpr bool kWrap = true;
  double k0;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) < 1.5707963267938965)) {
      return kxbase::Err(ProjectionError::out_of_bounds("Tobler-Mercator is undefined at the poles"));
    }
    const double c = std::cos(phi);
    return XY{k0 * lam * c * c, k0 * std::asinh(std::tan(phi))};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double phi = std::atan(std::sinh(y / k0)), c = std::cos(phi);
    if (std::fabs(c) < 1e-12) return kxbase::Err(ProjectionError::out_of_bounds("inverse unstable near poles"));
    return XY{x / (k0 * c * c), phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_tobler_mercator(const ProjectionParams& p) {
  return make_world<ToblerMercator>(p, ToblerMercator{p.scale});
}

}  // namespace kxprojection::projections

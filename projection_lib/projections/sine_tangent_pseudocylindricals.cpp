// The sine/tangent pseudocylindricals: Kavrayskiy V, McBryde–Thomas
// flat-polar sine (No. 1), quartic authalic and Foucaut, spherical.
//
// Source: J. P. Snyder, Flattening the Earth (1993);
// J. P. Snyder and P. M. Voxland, An Album of Map Projections, USGS
// Professional Paper 1453 (1989): with ψ = p·φ, the sine form
// x = cx λ cos φ / cos ψ, y = cy sin ψ and the tangent form
// x = cx λ cos φ cos² ψ, y = cy tan ψ.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct SineTangent {
  static constexpr bool kWrap = true;
  double cx, cy, cp;
  bool tan_mode;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double psi = cp * phi, c = std::cos(psi);
    if (tan_mode) return XY{cx * lam * std::cos(phi) * c * c, cy * std::tan(psi)};
    return XY{cx * lam * std::cos(phi) / c, cy * std::sin(psi)};
  }
  ProjResult<XY> inv(double x, double y) const {
    if (tan_mode) {
      const double psi = std::atan(y / cy), phi = psi / cp, c = std::cos(psi);
      return XY{x / (cx * std::cos(phi)) / (c * c), phi};
    }
    const double psi = asin_clamped(y / cy), phi = psi / cp;
    return XY{x * std::cos(psi) / (cx * std::cos(phi)), phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_kavrayskiy_v(const ProjectionParams& p) {
  return make_world<SineTangent>(p, SineTangent{0.899998670990378, 1.50488, 0.7383397691949881, false});
}
ProjResult<ImplPtr> make_mbt_s(const ProjectionParams& p) {
  return make_world<SineTangent>(p, SineTangent{0.9169370277078085, 1.48875, 0.732552432440352, false});
}
ProjResult<ImplPtr> make_quartic_authalic(const ProjectionParams& p) {
  return make_world<SineTangent>(p, SineTangent{1.0, 2.0, 0.5, false});
}
ProjResult<ImplPtr> make_foucaut(const ProjectionParams& p) {
  return make_world<SineTangent>(p, SineTangent{1.0, 2.0, 0.5, true});
}

}  // namespace kxprojection::projections

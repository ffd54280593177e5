// August epicycloidal and Van der Grinten III (spherical, forward only).
//
// Sources: J. P. Snyder, Map Projections — A Working Manual (1987) and
// Snyder & Voxland's Album (1989):
//   August: t = tan(φ/2), c1 = √(1 − t²), c = 1 + c1 cos(λ/2),
//     x1 = sin(λ/2) c1 / c, y1 = t / c,
//     x = (4/3) x1 (3 + x1² − 3 y1²), y = (4/3) y1 (3 + 3 x1² − y1²);
//   Van der Grinten III: θ = asin |2φ/π|, A = ½ |π/λ − λ/π|,
//     x = ±π (√(A² + 1 − tan²(θ/2)) − A), y = ±π tan(θ/2),
//     straight parallels with Van der Grinten I's circular meridians.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

kxbase::Unexpected<ProjectionError> no_inverse(const char* name) {
  return kxbase::Err(ProjectionError::unsupported_projection(std::string(name) + " has no inverse"));
}

struct AugustEpicycloidal {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    const double t = std::tan(phi / 2);
    const double c1 = std::sqrt(std::max(0.0, 1 - t * t));
    const double c = 1 + c1 * std::cos(lam / 2);
    const double x1 = std::sin(lam / 2) * c1 / c, y1 = t / c;
    const double x2 = x1 * x1, y2 = y1 * y1;
    return XY{4.0 / 3.0 * x1 * (3 + x2 - 3 * y2), 4.0 / 3.0 * y1 * (3 + 3 * x2 - y2)};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("August epicycloidal"); }
};

struct VanDerGrintenIII {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (std::fabs(phi) < 1e-14) return XY{lam, 0.0};
    const double theta = std::asin(std::min(1.0, std::fabs(phi / kHalfPi)));
    const double t = std::tan(theta / 2);
    const double y = std::copysign(kPi * t, phi);
    if (std::fabs(lam) < 1e-14) return XY{0.0, y};
    const double a = 0.5 * std::fabs(kPi / lam - lam / kPi);
    return XY{std::copysign(kPi * (std::sqrt(std::max(0.0, a * a + 1 - t * t)) - a), lam), y};
  }
  ProjResult<XY> inv(double, double) const { return no_inverse("Van der Grinten III"); }
};

}  // namespace

ProjResult<ImplPtr> make_august_epicycloidal(const ProjectionParams& p) { return make_world<AugustEpicycloidal>(p); }
ProjResult<ImplPtr> make_van_der_grinten_iii(const ProjectionParams& p) { return make_world<VanDerGrintenIII>(p); }

}  // namespace kxprojection::projections

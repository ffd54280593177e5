// The frame shared by the small-scale world projections (private to
// projections/): a sphere of radius a, the central meridian, the false
// origin, and the longitude wrap.
//
// A world projection is a small model type with the unit-sphere formulas:
//   static constexpr bool kWrap;                  wrap λ into [−π, π] both ways
//   ProjResult<XY> fwd(double lam, double phi) const;   (λ, φ) → (x′, y′)
//   ProjResult<XY> inv(double x, double y) const;       (x′, y′) → (λ, φ)
// WorldProj<Model> turns it into a ProjectionImpl: degrees to radians, the
// central meridian and wrap, scaling by the radius and the false origin.
#pragma once

#include <utility>

#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

template <class Model>
class WorldProj final : public ProjectionImpl {
 public:
  template <class... Args>
  WorldProj(const ProjectionParams& p, Args&&... args)
      : lam0_(to_rad(p.lon0)), r_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing),
        model_(std::forward<Args>(args)...) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    double lam = to_rad(lon) - lam0_;
    if constexpr (Model::kWrap) lam = wrap_pi(lam);
    KX_ASSIGN_OR_RETURN(const XY u, model_.fwd(lam, to_rad(lat)));
    return XY{fe_ + r_ * u.x, fn_ + r_ * u.y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    KX_ASSIGN_OR_RETURN(const XY ll, model_.inv((x - fe_) / r_, (y - fn_) / r_));
    double lam = ll.x + lam0_;
    if constexpr (Model::kWrap) lam = wrap_pi(lam);
    return XY{to_deg(lam), to_deg(ll.y)};
  }

  const Model& model() const { return model_; }

 private:
  double lam0_, r_, fe_, fn_;
  Model model_;
};

template <class Model, class... Args>
ProjResult<ImplPtr> make_world(const ProjectionParams& p, Args&&... args) {
  return ImplPtr(std::make_unique<const WorldProj<Model>>(p, std::forward<Args>(args)...));
}

// The outline checks of the world maps' inverses, which refuse points
// outside the map as PROJ refuses them rather than answer a place for them:
// a longitude past the map's edge meridian (±π, beyond `slack`), and the
// argument of the inverse's asin past 1 (beyond `slack`) above the poles.
inline bool beyond_edge_meridian(double lam, double slack = 1e-12) { return !(std::fabs(lam) <= kPi + slack); }
inline bool beyond_poles(double asin_argument, double slack = 1e-13) {
  return !(std::fabs(asin_argument) <= 1 + slack);
}
inline auto outside_outline() {
  return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline"));
}

// The ratio guard of the pseudocylindrical inverses: λ = X / f, or 0 where
// the parallel has (nearly) no length.
inline double ratio_guard(double x, double f) { return std::fabs(f) < 1e-15 ? 0.0 : x / f; }

// asin for an argument that may exceed 1 by rounding up to `tol`; beyond
// that the point lies off the map and nothing is returned.
inline bool tolerant_asin(double v, double tol, double& out) {
  if (std::fabs(v) < 1) {
    out = std::asin(v);
    return true;
  }
  if (!(std::fabs(v) <= tol)) return false;
  out = std::copysign(kHalfPi, v);
  return true;
}

// Newton's method on both unit-sphere coordinates with a forward-difference
// Jacobian (step 1e-7), the numerical inverse of projections without a
// closed-form one. `f(λ, φ)` is the unit-sphere forward; the start is given.
// At most `max_updates` steps, each limited to 0.5 rad in each coordinate and
// kept on the map (λ in [−π, π], φ in [−π/2, π/2]); a map not cut at ±π
// (an oblique aspect such as Bertin's) passes `wrap_longitude` and λ wraps
// across ±π instead of stopping there;
// fails with ConvergenceFailure(max_updates).
template <class F>
ProjResult<XY> newton_inverse(const F& f, double x, double y, double lam, double phi, int max_updates,
                              bool wrap_longitude = false) {
  constexpr double h = 1e-7;
  for (int i = 0; i < max_updates; ++i) {
    KX_ASSIGN_OR_RETURN(const XY p, f(lam, phi));
    const double rx = p.x - x, ry = p.y - y;
    if (std::fabs(rx) < 1e-13 && std::fabs(ry) < 1e-13) return XY{lam, phi};
    // The difference steps inwards at the map's edges: a step past ±π
    // would wrap to the other edge, one past a pole would be clamped to
    // nothing.
    const double hl = lam + h > kPi ? -h : h, hp = phi + h > kHalfPi ? -h : h;
    KX_ASSIGN_OR_RETURN(const XY pl, f(lam + hl, phi));
    KX_ASSIGN_OR_RETURN(const XY pp, f(lam, phi + hp));
    const double dxl = (pl.x - p.x) / hl, dyl = (pl.y - p.y) / hl;
    const double dxp = (pp.x - p.x) / hp, dyp = (pp.y - p.y) / hp;
    const double det = dxl * dyp - dxp * dyl;
    if (!(std::fabs(det) >= 1e-16)) break;
    const double dlam = std::clamp((dxp * ry - dyp * rx) / det, -0.5, 0.5);
    const double dphi = std::clamp((dyl * rx - dxl * ry) / det, -0.5, 0.5);
    lam = wrap_longitude ? wrap_pi(lam + dlam) : std::clamp(lam + dlam, -kPi, kPi);
    phi = std::clamp(phi + dphi, -kHalfPi, kHalfPi);
  }
  return kxbase::Err(ProjectionError::convergence_failure(static_cast<uint64_t>(max_updates)));
}

}  // namespace kxprojection::projections

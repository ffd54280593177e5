// Mollweide (spherical, equal-area with elliptical meridians).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 31-1 to 31-5 (forward, θ by Newton's method on
// 2θ + sin 2θ = π sin φ, from the start described below) and 31-6 to 31-8 (inverse).
// The longitude is wrapped in both directions, as in PROJ.
#include "projection_lib/projections/mollweide.h"

namespace kxprojection::projections {

namespace {

// The map itself refuses points beyond its ellipse's edge meridian, as PROJ
// does (the interrupted maps check their own lobes' edges instead). Near
// the poles λ = πx/(2√2 cos θ) carries the rounding of a tiny cos θ: the
// edge is allowed that slack.
struct MollweideMap {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const { return Mollweide{}.fwd(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    KX_ASSIGN_OR_RETURN(const XY ll, Mollweide{}.inv(x, y));
    if (beyond_edge_meridian(ll.x, kPi * 1e-9)) return outside_outline();
    return ll;
  }
};

}  // namespace

ProjResult<ImplPtr> make_mollweide(const ProjectionParams& p) { return make_world<MollweideMap>(p); }

}  // namespace kxprojection::projections

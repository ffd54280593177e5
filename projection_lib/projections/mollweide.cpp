// Mollweide (spherical, equal-area with elliptical meridians).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 31-1 to 31-5 (forward, θ by Newton's method on
// 2θ + sin 2θ = π sin φ, from the start described below) and 31-6 to 31-8 (inverse).
// The longitude is wrapped in both directions, as in PROJ.
#include "projection_lib/projections/mollweide.h"

namespace kxprojection::projections {

ProjResult<ImplPtr> make_mollweide(const ProjectionParams& p) { return make_world<Mollweide>(p); }

}  // namespace kxprojection::projections

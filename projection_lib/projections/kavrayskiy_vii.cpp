// Kavrayskiy VII (spherical pseudocylindrical with elliptical meridians).
//
// Source: V. V. Kavrayskiy (1939), in the form of J. P. Snyder, Flattening
// the Earth (1993): x = (√3/2) λ √(1 − 3(φ/π)²), y = φ. The factor is the
// thirteen-decimal 0.8660254037844 of the published tables.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct KavrayskiyVII {
  static constexpr bool kWrap = true;
  static double f(double phi) { return 0.8660254037844 * std::sqrt(1 - 0.3039635509270133 * phi * phi); }
  ProjResult<XY> fwd(double lam, double phi) const { return XY{lam * f(phi), phi}; }
  ProjResult<XY> inv(double x, double y) const { return XY{ratio_guard(x, f(y)), y}; }
};

}  // namespace

ProjResult<ImplPtr> make_kavrayskiy_vii(const ProjectionParams& p) { return make_world<KavrayskiyVII>(p); }

}  // namespace kxprojection::projections

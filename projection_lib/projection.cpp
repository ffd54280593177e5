#include "projection_lib/projection.h"

#include <cmath>

#include "base/number_format.h"
#include "projection_lib/projections/projection_support.h"

namespace kxprojection {

namespace projections {
ProjResult<ImplPtr> build_projection(const ProjectionParams& params);
}

ProjResult<Projection> Projection::create(ProjectionParams params) {
  KX_ASSIGN_OR_RETURN(auto impl, projections::build_projection(params));
  return Projection(std::move(params), std::move(impl));
}

namespace {

// Shortest round-trip text; exponent form for magnitudes where positional
// digits would run to hundreds of characters.
std::string num(double v) {
  return std::fabs(v) < 1e16 ? kxbase::format_shortest(v) : kxbase::format_shortest_exp(v);
}

bool passes_non_finite(ProjectionTag tag) { return tag == ProjectionTag::Geographic; }

ProjectionError non_finite(double a, double b) {
  return ProjectionError::out_of_bounds("non-finite coordinate (" + num(a) + ", " +
                                        num(b) + ")");
}

// A formula that overflows on a finite but far-off input (a huge easting, a
// longitude thousands of turns away) would otherwise hand back inf or NaN
// as a successful result.
ProjResult<XY> checked(ProjResult<XY> r, double a, double b) {
  if (r.ok() && !(std::isfinite(r->x) && std::isfinite(r->y))) {
    return kxbase::Err(ProjectionError::out_of_bounds(
        "coordinate (" + num(a) + ", " + num(b) +
        ") has no finite result"));
  }
  return r;
}

}  // namespace

ProjResult<XY> Projection::forward(double lon, double lat) const {
  if (passes_non_finite(params_.kind.tag)) return impl_->forward(lon, lat);
  if (!(std::isfinite(lon) && std::isfinite(lat))) return kxbase::Err(non_finite(lon, lat));
  return checked(impl_->forward(lon, lat), lon, lat);
}

ProjResult<XY> Projection::inverse(double x, double y) const {
  if (passes_non_finite(params_.kind.tag)) return impl_->inverse(x, y);
  if (!(std::isfinite(x) && std::isfinite(y))) return kxbase::Err(non_finite(x, y));
  return checked(impl_->inverse(x, y), x, y);
}

}  // namespace kxprojection

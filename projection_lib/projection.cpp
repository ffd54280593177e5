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

bool passes_non_finite(ProjectionTag tag) { return tag == ProjectionTag::Geographic; }

ProjectionError non_finite(double a, double b) {
  return ProjectionError::out_of_bounds("non-finite coordinate (" + kxbase::format_shortest(a) + ", " +
                                        kxbase::format_shortest(b) + ")");
}

}  // namespace

ProjResult<XY> Projection::forward(double lon, double lat) const {
  if (!(std::isfinite(lon) && std::isfinite(lat)) && !passes_non_finite(params_.kind.tag)) {
    return kxbase::Err(non_finite(lon, lat));
  }
  return impl_->forward(lon, lat);
}

ProjResult<XY> Projection::inverse(double x, double y) const {
  if (!(std::isfinite(x) && std::isfinite(y)) && !passes_non_finite(params_.kind.tag)) {
    return kxbase::Err(non_finite(x, y));
  }
  return impl_->inverse(x, y);
}

}  // namespace kxprojection

// Geographic, geocentric and vertical CRSs: the kinds that do not project.
// Geographic passes degrees through unchanged; the other two need a 3D or
// height-only API and refuse 2D projection.
#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

namespace {

class GeographicProj final : public ProjectionImpl {
 public:
  ProjResult<XY> forward(double lon, double lat) const override { return XY{lon, lat}; }
  ProjResult<XY> inverse(double x, double y) const override { return XY{x, y}; }
};

class RefusingProj final : public ProjectionImpl {
 public:
  explicit RefusingProj(const char* message) : message_(message) {}
  ProjResult<XY> forward(double, double) const override { return fail(); }
  ProjResult<XY> inverse(double, double) const override { return fail(); }

 private:
  ProjResult<XY> fail() const {
    return kxbase::Err(ProjectionError::unsupported_projection(message_));
  }
  const char* message_;
};

}  // namespace

ProjResult<ImplPtr> make_geographic(const ProjectionParams&) { return make_impl<GeographicProj>(); }

ProjResult<ImplPtr> make_geocentric(const ProjectionParams&) {
  return make_impl<RefusingProj>("Geocentric CRS requires 3D transform API");
}

ProjResult<ImplPtr> make_vertical(const ProjectionParams&) {
  return make_impl<RefusingProj>("Vertical CRS requires height-only handling");
}

}  // namespace kxprojection::projections

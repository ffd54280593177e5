// Axis reflection about the false origin, used for south-orientated grids
// (EPSG Guidance Note 7-2, "Transverse Mercator (South Orientated)": the
// axes point west and south, i.e. both are reflected about the false origin).
#include "projection_lib/projections/axis_oriented.h"

namespace kxprojection::projections {

namespace {

class AxisOrientedProj final : public ProjectionImpl {
 public:
  AxisOrientedProj(ImplPtr inner, double fe, double fn, bool rx, bool ry)
      : inner_(std::move(inner)), fe_(fe), fn_(fn), reflect_x_(rx), reflect_y_(ry) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    KX_ASSIGN_OR_RETURN(XY p, inner_->forward(lon, lat));
    return reflect(p);
  }

  ProjResult<XY> inverse(double x, double y) const override {
    const XY p = reflect(XY{x, y});
    return inner_->inverse(p.x, p.y);
  }

 private:
  // Written as the difference from the false origin subtracted from it, not
  // as 2·FE − x, so that a round trip restores the input exactly.
  XY reflect(XY p) const {
    if (reflect_x_) p.x = fe_ - (p.x - fe_);
    if (reflect_y_) p.y = fn_ - (p.y - fn_);
    return p;
  }

  ImplPtr inner_;
  double fe_, fn_;
  bool reflect_x_, reflect_y_;
};

}  // namespace

ImplPtr make_axis_oriented(ImplPtr inner, double false_easting, double false_northing,
                           bool reflect_x, bool reflect_y) {
  return std::make_unique<const AxisOrientedProj>(std::move(inner), false_easting, false_northing,
                                                  reflect_x, reflect_y);
}

}  // namespace kxprojection::projections

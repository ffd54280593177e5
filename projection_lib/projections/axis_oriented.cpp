// Axis reflection about the false origin, used for south-orientated grids
// (EPSG Guidance Note 7-2, "Transverse Mercator (South Orientated)": the
// axes point west and south, i.e. both are reflected about the false origin).
// The same guidance defines "Lambert Conic Conformal (West Orientated)" as the
// ordinary cone with W = FE − r sin θ (x alone reflected), and "Krovak" with
// southing X = Xp + FN and westing Y = Yp + FE given in that order: the
// north-orientated form reflected about the false origin, then swapped.
#include "projection_lib/projections/axis_oriented.h"

namespace kxprojection::projections {

namespace {

class AxisOrientedProj final : public ProjectionImpl {
 public:
  AxisOrientedProj(ImplPtr inner, double fe, double fn, bool rx, bool ry, bool swap)
      : inner_(std::move(inner)), fe_(fe), fn_(fn), reflect_x_(rx), reflect_y_(ry), swap_(swap) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    KX_ASSIGN_OR_RETURN(XY p, inner_->forward(lon, lat));
    p = reflect(p);
    return swap_ ? XY{p.y, p.x} : p;
  }

  ProjResult<XY> inverse(double x, double y) const override {
    const XY p = reflect(swap_ ? XY{y, x} : XY{x, y});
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
  bool reflect_x_, reflect_y_, swap_;
};

}  // namespace

ImplPtr make_axis_oriented(ImplPtr inner, double false_easting, double false_northing,
                           bool reflect_x, bool reflect_y) {
  return std::make_unique<const AxisOrientedProj>(std::move(inner), false_easting, false_northing,
                                                  reflect_x, reflect_y, false);
}

ImplPtr make_grid_axes(ImplPtr inner, double false_easting, double false_northing, GridAxes axes) {
  switch (axes) {
    case GridAxes::EastNorth:
      return inner;
    case GridAxes::WestNorth:
      return make_axis_oriented(std::move(inner), false_easting, false_northing, true, false);
    case GridAxes::SouthWest:
      return std::make_unique<const AxisOrientedProj>(std::move(inner), false_easting,
                                                      false_northing, true, true, true);
  }
  return inner;
}

}  // namespace kxprojection::projections

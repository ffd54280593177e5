// Oblique cylindrical equal-area (spherical), on a central line given by two
// points or by a point and the azimuth of the line there.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), chapter 10 (oblique cylindrical equal-area), with the
// pole of the oblique graticule from two points (eqs. 9-1, 9-2) or from a
// point and an azimuth (eqs. 9-7, 9-8). The central meridian of the oblique
// aspect is the one 90° from the pole's longitude; the scale k0 stretches x
// and shrinks y. The CRS projects on the sphere of its semi-major axis.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

struct ObliqueCylindricalEqualArea {
  static constexpr bool kWrap = true;
  double sin_pole = 0, cos_pole = 1, k0 = 1;

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double sl = std::sin(lam), cl = std::cos(lam);
    double x = std::atan((std::tan(phi) * cos_pole + sin_pole * sl) / cl);
    if (cl < 0) x += kPi;
    return XY{x * k0, (sin_pole * std::sin(phi) - cos_pole * std::cos(phi) * sl) / k0};
  }

  ProjResult<XY> inv(double x, double y) const {
    y *= k0;
    x /= k0;
    if (!(std::fabs(y) <= 1)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the oblique cylindrical equal-area map"));
    }
    const double t = std::sqrt(1 - y * y), s = std::sin(x);
    return XY{std::atan2(t * sin_pole * s - y * cos_pole, t * std::cos(x)), asin_clamped(y * sin_pole + t * cos_pole * s)};
  }
};

}  // namespace

ProjResult<ImplPtr> make_oblique_cylindrical_equal_area(const ProjectionParams& p) {
  ObliqueCylindricalEqualArea model;
  if (!(p.scale > 0) || !std::isfinite(p.scale)) {
    return kxbase::Err(ProjectionError::invalid_param("k_0", "must be > 0"));
  }
  model.k0 = p.scale;
  double gamma = 0, pole = 0;
  if (p.kind.flag) {
    // A point on the line (lonc, lat_0) and the line's azimuth there.
    const double alpha = to_rad(p.kind.azimuth), phi0 = to_rad(p.lat0);
    // The pole on the side of the line PROJ takes (south of the equator for
    // a north-eastward line): the line through the point is the same, the
    // grid is the one every reader built on PROJ gives.
    gamma = std::atan(-std::cos(alpha) / (-std::sin(phi0) * std::sin(alpha))) + to_rad(p.lon0);
    pole = -std::asin(std::cos(phi0) * std::sin(alpha));
  } else {
    const double phi1 = to_rad(p.kind.lat1), phi2 = to_rad(p.kind.lat2.value_or(0));
    const double lam1 = to_rad(p.kind.lon1), lam2 = to_rad(p.kind.lon2);
    gamma = std::atan2(std::cos(phi1) * std::sin(phi2) * std::cos(lam1) - std::sin(phi1) * std::cos(phi2) * std::cos(lam2),
                       std::sin(phi1) * std::cos(phi2) * std::sin(lam2) - std::cos(phi1) * std::sin(phi2) * std::sin(lam1));
    // A first point on −90° flips the pole's longitude, as PROJ has it.
    if (lam1 == -kHalfPi) gamma = -gamma;
    pole = std::atan(-std::cos(gamma - lam1) / std::tan(phi1));
  }
  if (!std::isfinite(gamma) || !std::isfinite(pole)) {
    return kxbase::Err(ProjectionError::invalid_param("lat_1", "the central line of the oblique cylinder is undefined"));
  }
  model.sin_pole = std::sin(pole);
  model.cos_pole = std::cos(pole);
  ProjectionParams frame = p;
  frame.lon0 = to_deg(gamma + kHalfPi);
  return make_world<ObliqueCylindricalEqualArea>(frame, model);
}

}  // namespace kxprojection::projections

#include "projection_lib/proj_string/crs_record.h"

#include <cmath>

namespace kxprojection::proj_string {

ProjectionParams in_linear_unit(ProjectionParams p, double u) {
  const ProjectionTag tag = p.kind.tag;
  if (u == 1.0 || tag == ProjectionTag::Geographic || tag == ProjectionTag::Geocentric ||
      tag == ProjectionTag::Vertical) {
    return p;
  }
  if (tag == ProjectionTag::WebMercator) {
    p.kind = ProjectionKind::plain(ProjectionTag::Mercator);
    p.ellipsoid = Ellipsoid::sphere(6378137.0);
    p.scale = 1.0;
  }
  p.ellipsoid.a /= u;
  p.ellipsoid.b /= u;
  p.false_easting /= u;
  p.false_northing /= u;
  if (tag == ProjectionTag::Geostationary) p.kind.satellite_height /= u;
  return p;
}

double mercator_scale_at_parallel(const Ellipsoid& ellipsoid, double lat_ts) {
  const double phi = lat_ts * 3.141592653589793 / 180.0;
  const double s = std::sin(phi);
  return std::cos(phi) / std::sqrt(1.0 - ellipsoid.e2 * s * s);
}

ProjectionParams on_authalic_sphere_if_spherical_only(ProjectionParams params) {
  const ProjectionTag tag = params.kind.tag;
  const Ellipsoid& e = params.ellipsoid;
  if ((tag != ProjectionTag::MillerCylindrical && tag != ProjectionTag::VanDerGrinten) || e.e2 == 0) return params;
  const double es = e.e2;
  Ellipsoid sphere = Ellipsoid::sphere(e.a * (1 - es * (1.0 / 6 + es * (17.0 / 360 + es * 67.0 / 3024))));
  sphere.name = "Custom";
  params.ellipsoid = sphere;
  return params;
}

}  // namespace kxprojection::proj_string

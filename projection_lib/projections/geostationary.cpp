// Geostationary satellite view (ellipsoidal; the sphere as e = 0).
//
// Source: Coordination Group for Meteorological Satellites, LRIT/HRIT
// global document CGMS 03, issue 2.6 (1999) (normalised
// geostationary projection: the scan angles of a satellite at distance
// h + a from the centre, sweeping about its y or x axis), and the GOES-R
// Product User Guide (the x-sweep form).
// Departures: the scan angles are scaled by the satellite height h, the
// usual definition of projected geostationary coordinates (scaling by the
// earth radius gives a grid that no data set uses); the ellipsoid's polar
// flattening is applied; with the x sweep, x = atan(Vy / √(Vz² + s²)) and
// y = atan(Vz / s), the GOES-R convention (the other assignment is the
// y sweep of Meteosat).
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class GeostationaryProj final : public ProjectionImpl {
 public:
  explicit GeostationaryProj(const ProjectionParams& p)
      : a_(p.ellipsoid.a), lam0_(to_rad(p.lon0)), fe_(p.false_easting), fn_(p.false_northing),
        h_(p.kind.satellite_height), sweep_x_(p.kind.sweep_x) {
    radius_g_ = 1 + h_ / a_;
    c_ = radius_g_ * radius_g_ - 1;
    radius_p_ = std::sqrt(1 - p.ellipsoid.e2);
    radius_p2_ = 1 - p.ellipsoid.e2;
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat), dlam = to_rad(lon) - lam0_;
    // Geocentric latitude and radius on the unit-equator ellipsoid.
    const double phic = std::atan(radius_p2_ * std::tan(phi));
    const double r = radius_p_ / std::hypot(radius_p_ * std::cos(phic), std::sin(phic));
    const double vx = r * std::cos(dlam) * std::cos(phic);
    const double vy = r * std::sin(dlam) * std::cos(phic);
    const double vz = r * std::sin(phic);
    if ((radius_g_ - vx) * vx - vy * vy - vz * vz / radius_p2_ < 0) {
      return kxbase::Err(
          ProjectionError::out_of_bounds("point is outside geostationary visible hemisphere"));
    }
    const double s = radius_g_ - vx;
    double xi, eta;
    if (sweep_x_) {
      xi = std::atan2(vy, std::hypot(vz, s));
      eta = std::atan2(vz, s);
    } else {
      xi = std::atan2(vy, s);
      eta = std::atan2(vz, std::hypot(vy, s));
    }
    return XY{fe_ + h_ * xi, fn_ + h_ * eta};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double t1 = std::tan((x - fe_) / h_), t2 = std::tan((y - fn_) / h_);
    double vx = -1, vy, vz;
    if (sweep_x_) {
      vz = t2;
      vy = t1 * std::hypot(1.0, vz);
    } else {
      vy = t1;
      vz = t2 * std::hypot(1.0, vy);
    }
    vz /= radius_p_;
    const double a = vx * vx + vy * vy + vz * vz;
    const double b = 2 * radius_g_ * vx;
    const double det = b * b - 4 * a * c_;
    if (!(det >= 0)) {
      return kxbase::Err(ProjectionError::out_of_bounds("projected point is outside geostationary domain"));
    }
    const double k = (-b - std::sqrt(det)) / (2 * a);
    vx = radius_g_ + k * vx;
    vy *= k;
    vz *= k;
    const double lam = std::atan2(vy, vx);
    // vz is the z of the sphere the ellipsoid was scaled to: the true z is
    // vz·√(1 − e²) and the geodetic tangent is the geocentric one over 1 − e².
    const double phi = std::atan(vz * std::cos(lam) / vx / radius_p_);
    return XY{to_deg(wrap_pi(lam0_ + lam)), to_deg(phi)};
  }

 private:
  double a_, lam0_, fe_, fn_, h_;
  bool sweep_x_;
  double radius_g_ = 1, c_ = 0, radius_p_ = 1, radius_p2_ = 1;
};

}  // namespace

ProjResult<ImplPtr> make_geostationary(const ProjectionParams& p) {
  return make_impl<GeostationaryProj>(p);
}

}  // namespace kxprojection::projections

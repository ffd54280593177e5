// Oblated equal-area (spherical), with its closed-form inverse.
//
// Source: J. P. Snyder, "New equal-area map projections for noncircular
// regions", The American Cartographer 15 (1988), pp. 341-355: the
// azimuthal equal-area of the point, at azimuth Az + θ and angular distance
// z from the centre, is stretched along two axes by the shape parameters m
// and n:
//   M = asin(sin(z/2) sin Az),  N = asin(sin(z/2) cos Az cos M / cos(2M/m))
//   x = m sin(2M/m) cos N / cos(2N/n),  y = n sin(2N/n)
// The CRS projects on the sphere of its semi-major axis.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

// atan2 that answers 0 for a vanishing pair, where the azimuth is undefined.
double atan2_or_zero(double n, double d) { return std::fabs(n) < 1e-50 && std::fabs(d) < 1e-50 ? 0 : std::atan2(n, d); }

// asin that refuses an argument beyond 1 by more than rounding.
bool asin_tolerant(double v, double& out) { return tolerant_asin(v, 1.00000000000001, out); }

struct OblatedEqualArea {
  static constexpr bool kWrap = true;
  double m = 1, n = 1, theta = 0, sp0 = 0, cp0 = 1;

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double cp = std::cos(phi), sp = std::sin(phi), cl = std::cos(lam);
    const double az = atan2_or_zero(cp * std::sin(lam), cp0 * sp - sp0 * cp * cl) + theta;
    const double shz = std::sin(0.5 * acos_clamped(sp0 * sp + cp0 * cp * cl));
    double big_m = 0, big_n = 0;
    if (!asin_tolerant(shz * std::sin(az), big_m) ||
        !asin_tolerant(shz * std::cos(az) * std::cos(big_m) / std::cos(big_m * 2 / m), big_n)) {
      return off_map();
    }
    return XY{m * std::sin(big_m * 2 / m) * std::cos(big_n) / std::cos(big_n * 2 / n), n * std::sin(big_n * 2 / n)};
  }

  ProjResult<XY> inv(double x, double y) const {
    double big_n = 0, big_m = 0, half_z = 0;
    if (!asin_tolerant(y / n, big_n)) return off_map();
    big_n *= 0.5 * n;
    if (!asin_tolerant(x / m * std::cos(big_n * 2 / n) / std::cos(big_n), big_m)) return off_map();
    big_m *= 0.5 * m;
    const double xp = 2 * std::sin(big_m);
    const double yp = 2 * std::sin(big_n) * std::cos(big_m * 2 / m) / std::cos(big_m);
    const double az = atan2_or_zero(xp, yp) - theta;
    const double c_az = std::cos(az);
    if (!asin_tolerant(0.5 * std::hypot(xp, yp), half_z)) return off_map();
    const double z = 2 * half_z, sz = std::sin(z), cz = std::cos(z);
    double phi = 0;
    if (!asin_tolerant(sp0 * cz + cp0 * sz * c_az, phi)) return off_map();
    return XY{atan2_or_zero(sz * std::sin(az), cp0 * cz - sp0 * sz * c_az), phi};
  }

  static ProjResult<XY> off_map() {
    return kxbase::Err(ProjectionError::out_of_bounds("point outside the oblated equal-area map"));
  }
};

}  // namespace

ProjResult<ImplPtr> make_oblated_equal_area(const ProjectionParams& p) {
  OblatedEqualArea model;
  model.m = p.kind.shape_m;
  model.n = p.kind.shape_n;
  if (!(model.m > 0) || !std::isfinite(model.m)) return kxbase::Err(ProjectionError::invalid_param("m", "must be > 0"));
  if (!(model.n > 0) || !std::isfinite(model.n)) return kxbase::Err(ProjectionError::invalid_param("n", "must be > 0"));
  model.theta = to_rad(p.kind.azimuth);
  model.sp0 = std::sin(to_rad(p.lat0));
  model.cp0 = std::cos(to_rad(p.lat0));
  return make_world<OblatedEqualArea>(p, model);
}

}  // namespace kxprojection::projections

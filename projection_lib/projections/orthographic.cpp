// Orthographic (any aspect), on the sphere and on the ellipsoid.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 20-3 to 20-5 (forward, with the visibility test
// of eq. 5-3) and 20-14 to 20-19 (inverse); on the ellipsoid the forward of
// EPSG Guidance Note 7-2 (method 9840, "Orthographic"), with ν the prime
// vertical radius:
//   x = ν cos φ sin Δλ
//   y = ν (sin φ cos φ0 − cos φ sin φ0 cos Δλ) + e² (ν0 sin φ0 − ν sin φ) cos φ0
// inverted by Newton's method from the spherical inverse. The spherical
// formulas with radius a are kilometres off for an ellipsoidal CRS.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class OrthographicProj final : public ProjectionImpl {
 public:
  explicit OrthographicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), sin0_(std::sin(phi0_)), cos0_(std::cos(phi0_)),
        a_(p.ellipsoid.a), e2_(p.ellipsoid.e2), fe_(p.false_easting), fn_(p.false_northing),
        nu0_(nu(phi0_)) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat), dlam = to_rad(lon) - lam0_;
    const double cp = std::cos(phi), sp = std::sin(phi), cl = std::cos(dlam);
    if (sin0_ * sp + cos0_ * cp * cl < 0) {
      return kxbase::Err(ProjectionError::out_of_bounds("point is on the far side of the globe"));
    }
    const XY u = unit_xy(phi, dlam);
    return XY{fe_ + u.x, fn_ + u.y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    if (rho > a_) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside orthographic projection bounds"));
    }
    if (rho < 1e-12) return XY{to_deg(lam0_), to_deg(phi0_)};
    const double sc = rho / a_, cc = std::sqrt(std::max(0.0, 1 - sc * sc));
    double phi = asin_clamped(cc * sin0_ + yp * sc * cos0_ / rho);
    double dlam = std::atan2(xp * sc, rho * cos0_ * cc - yp * sin0_ * sc);
    if (e2_ > 0) {
      // Newton's method on the ellipsoidal forward, with a central-difference
      // Jacobian; the spherical point is within a few kilometres.
      bool converged = false;
      for (int i = 0; i < 30 && !converged; ++i) {
        const XY f = unit_xy(phi, dlam);
        const double fx = f.x - xp, fy = f.y - yp;
        if (std::fabs(fx) < 1e-11 * a_ && std::fabs(fy) < 1e-11 * a_) converged = true;
        constexpr double h = 1e-7;
        const XY p1 = unit_xy(phi + h, dlam), p2 = unit_xy(phi - h, dlam);
        const XY l1 = unit_xy(phi, dlam + h), l2 = unit_xy(phi, dlam - h);
        const double j11 = (p1.x - p2.x) / (2 * h), j21 = (p1.y - p2.y) / (2 * h);
        const double j12 = (l1.x - l2.x) / (2 * h), j22 = (l1.y - l2.y) / (2 * h);
        const double det = j11 * j22 - j12 * j21;
        if (!(std::fabs(det) > 1e-12 * a_ * a_)) break;
        phi = std::clamp(phi - (j22 * fx - j12 * fy) / det, -kHalfPi, kHalfPi);
        dlam -= (j11 * fy - j21 * fx) / det;
      }
      if (!converged) {
        return kxbase::Err(ProjectionError::out_of_bounds("point outside orthographic projection bounds"));
      }
    }
    return XY{to_deg(wrap_pi(lam0_ + dlam)), to_deg(phi)};
  }

 private:
  double nu(double phi) const { return a_ / std::sqrt(1 - e2_ * std::sin(phi) * std::sin(phi)); }

  // Offsets from the false origin, on the sphere of radius a or the ellipsoid.
  XY unit_xy(double phi, double dlam) const {
    const double cp = std::cos(phi), sp = std::sin(phi), cl = std::cos(dlam);
    if (e2_ == 0) return XY{a_ * cp * std::sin(dlam), a_ * (cos0_ * sp - sin0_ * cp * cl)};
    const double n = nu(phi);
    return XY{n * cp * std::sin(dlam), n * (sp * cos0_ - cp * sin0_ * cl) + e2_ * (nu0_ * sin0_ - n * sp) * cos0_};
  }

  double lam0_, phi0_, sin0_, cos0_, a_, e2_, fe_, fn_, nu0_;
};

}  // namespace

ProjResult<ImplPtr> make_orthographic(const ProjectionParams& p) { return make_impl<OrthographicProj>(p); }

}  // namespace kxprojection::projections

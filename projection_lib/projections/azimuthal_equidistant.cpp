// Azimuthal equidistant: on the sphere by Snyder's formulas, on the
// ellipsoid by the geodesic from the centre (EPSG method 1125).
//
// Sources: J. P. Snyder, Map Projections — A Working Manual, USGS
// Professional Paper 1395 (1987), eqs. 25-1 to 25-5 (sphere) and 25-12 to
// 25-15 (polar aspect on the ellipsoid, by meridian distance); T. Vincenty,
// "Direct and inverse solutions of geodesics on the ellipsoid with
// application of nested equations", Survey Review 23 (1975) 88–93, for the
// geodesic distance and azimuth of the other aspects (forward by the inverse
// problem, inverse by the direct problem).
// Departure: ellipsoidal CRSs are projected on the ellipsoid; the spherical
// formulas with radius a are kilometres off for ellipsoidal definitions.
// Vincenty's inverse does not converge for nearly antipodal points; those
// get ConvergenceFailure.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr int kGeodesicIterations = 200;

struct Geodesic {
  double a, b, f;

  // Vincenty's A and B of u².
  void coefficients(double cos2_alpha, double& big_a, double& big_b) const {
    const double u2 = cos2_alpha * (a * a - b * b) / (b * b);
    big_a = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    big_b = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
  }

  static double delta_sigma(double big_b, double sin_s, double cos_s, double cos2sm) {
    return big_b * sin_s *
           (cos2sm + big_b / 4 *
                         (cos_s * (-1 + 2 * cos2sm * cos2sm) -
                          big_b / 6 * cos2sm * (-3 + 4 * sin_s * sin_s) * (-3 + 4 * cos2sm * cos2sm)));
  }

  // Distance and forward azimuth from (phi1, lam1) to (phi2, lam2); false
  // when the iteration does not converge (nearly antipodal points).
  bool inverse(double phi1, double lam1, double phi2, double lam2, double& s, double& az) const {
    const double big_l = lam2 - lam1;
    const double u1 = std::atan((1 - f) * std::tan(phi1)), u2 = std::atan((1 - f) * std::tan(phi2));
    const double su1 = std::sin(u1), cu1 = std::cos(u1), su2 = std::sin(u2), cu2 = std::cos(u2);
    double lam = big_l, sin_s = 0, cos_s = 1, sigma = 0, cos2a = 1, cos2sm = 0;
    bool converged = false;
    for (int i = 0; i < kGeodesicIterations; ++i) {
      const double sl = std::sin(lam), cl = std::cos(lam);
      sin_s = std::hypot(cu2 * sl, cu1 * su2 - su1 * cu2 * cl);
      if (sin_s == 0) {  // coincident points
        s = 0;
        az = 0;
        return true;
      }
      cos_s = su1 * su2 + cu1 * cu2 * cl;
      sigma = std::atan2(sin_s, cos_s);
      const double sin_a = cu1 * cu2 * sl / sin_s;
      cos2a = 1 - sin_a * sin_a;
      cos2sm = cos2a != 0 ? cos_s - 2 * su1 * su2 / cos2a : 0;
      const double c = f / 16 * cos2a * (4 + f * (4 - 3 * cos2a));
      const double next =
          big_l + (1 - c) * f * sin_a *
                      (sigma + c * sin_s * (cos2sm + c * cos_s * (-1 + 2 * cos2sm * cos2sm)));
      const double d = next - lam;
      lam = next;
      if (std::fabs(d) < 1e-13) {
        converged = true;
        break;
      }
      if (!std::isfinite(lam)) return false;
    }
    if (!converged) return false;
    double big_a, big_b;
    coefficients(cos2a, big_a, big_b);
    s = b * big_a * (sigma - delta_sigma(big_b, sin_s, cos_s, cos2sm));
    az = std::atan2(cu2 * std::sin(lam), cu1 * su2 - su1 * cu2 * std::cos(lam));
    return true;
  }

  // End point of the geodesic of length s leaving (phi1, lam1) at azimuth az.
  void direct(double phi1, double lam1, double s, double az, double& phi2, double& lam2) const {
    const double sa1 = std::sin(az), ca1 = std::cos(az);
    const double u1 = std::atan((1 - f) * std::tan(phi1));
    const double su1 = std::sin(u1), cu1 = std::cos(u1);
    const double sigma1 = std::atan2(std::tan(u1), ca1);
    const double sin_a = cu1 * sa1, cos2a = 1 - sin_a * sin_a;
    double big_a, big_b;
    coefficients(cos2a, big_a, big_b);
    double sigma = s / (b * big_a), cos2sm = 0, sin_s = 0, cos_s = 1;
    for (int i = 0; i < kGeodesicIterations; ++i) {
      cos2sm = std::cos(2 * sigma1 + sigma);
      sin_s = std::sin(sigma);
      cos_s = std::cos(sigma);
      const double next = s / (b * big_a) + delta_sigma(big_b, sin_s, cos_s, cos2sm);
      const double d = next - sigma;
      sigma = next;
      if (!(std::fabs(d) >= 1e-14)) break;
    }
    cos2sm = std::cos(2 * sigma1 + sigma);
    sin_s = std::sin(sigma);
    cos_s = std::cos(sigma);
    const double tmp = su1 * sin_s - cu1 * cos_s * ca1;
    phi2 = std::atan2(su1 * cos_s + cu1 * sin_s * ca1, (1 - f) * std::hypot(sin_a, tmp));
    const double lam = std::atan2(sin_s * sa1, cu1 * cos_s - su1 * sin_s * ca1);
    const double c = f / 16 * cos2a * (4 + f * (4 - 3 * cos2a));
    lam2 = lam1 + lam - (1 - c) * f * sin_a *
                            (sigma + c * sin_s * (cos2sm + c * cos_s * (-1 + 2 * cos2sm * cos2sm)));
  }
};

enum class Aspect { North, South, Other };

class AzimuthalEquidistantProj final : public ProjectionImpl {
 public:
  explicit AzimuthalEquidistantProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), phi0_(to_rad(p.lat0)), sin0_(std::sin(phi0_)), cos0_(std::cos(phi0_)),
        a_(p.ellipsoid.a), e2_(p.ellipsoid.e2), fe_(p.false_easting), fn_(p.false_northing),
        sphere_(p.ellipsoid.e2 < 1e-24), geod_{p.ellipsoid.a, p.ellipsoid.b, p.ellipsoid.f} {
    if (!sphere_ && std::fabs(phi0_) > kHalfPi - 1e-10) {
      aspect_ = phi0_ > 0 ? Aspect::North : Aspect::South;
      mp_ = meridian_arc(a_, e2_, kHalfPi);
    }
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    if (sphere_) {
      const double cp = std::cos(phi), sp = std::sin(phi), cl = std::cos(dlam);
      const double c = acos_clamped(sin0_ * sp + cos0_ * cp * cl);
      if (std::fabs(c) < 1e-12) return XY{fe_, fn_};
      const double sc = std::sin(c);
      const double k = std::fabs(sc) < 1e-12 ? 1.0 : c / sc;
      return XY{fe_ + a_ * k * cp * std::sin(dlam), fn_ + a_ * k * (cos0_ * sp - sin0_ * cp * cl)};
    }
    if (aspect_ != Aspect::Other) {
      const bool north = aspect_ == Aspect::North;
      const double m = meridian_arc(a_, e2_, phi);
      const double rho = north ? mp_ - m : mp_ + m;
      return XY{fe_ + rho * std::sin(dlam), fn_ + (north ? -rho : rho) * std::cos(dlam)};
    }
    double s = 0, az = 0;
    if (!geod_.inverse(phi0_, 0, phi, dlam, s, az)) {
      return kxbase::Err(ProjectionError::convergence_failure(kGeodesicIterations));
    }
    return XY{fe_ + s * std::sin(az), fn_ + s * std::cos(az)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    if (sphere_) {
      const double c = rho / a_;
      if (c < 1e-12) return XY{to_deg(lam0_), to_deg(phi0_)};
      const double sc = std::sin(c), cc = std::cos(c);
      const double phi = asin_clamped(cc * sin0_ + yp * sc * cos0_ / rho);
      const double lam = lam0_ + std::atan2(xp * sc, rho * cos0_ * cc - yp * sin0_ * sc);
      return XY{to_deg(wrap_pi(lam)), to_deg(phi)};
    }
    if (aspect_ != Aspect::Other) {
      const bool north = aspect_ == Aspect::North;
      if (rho > 2 * mp_) {
        return kxbase::Err(ProjectionError::out_of_bounds("point outside azimuthal equidistant disk"));
      }
      const double m = north ? mp_ - rho : rho - mp_;
      const double lam = lam0_ + (rho < 1e-12 ? 0.0 : north ? std::atan2(xp, -yp) : std::atan2(xp, yp));
      return XY{to_deg(wrap_pi(lam)), to_deg(latitude_of_arc(m))};
    }
    if (rho < 1e-12) return XY{to_deg(lam0_), to_deg(phi0_)};
    if (rho > 2 * a_ * kPi) {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside azimuthal equidistant disk"));
    }
    double phi = 0, lam = 0;
    geod_.direct(phi0_, lam0_, rho, std::atan2(xp, yp), phi, lam);
    return XY{to_deg(wrap_pi(lam)), to_deg(phi)};
  }

 private:
  // Latitude of meridian distance m: the footpoint series, then Newton steps
  // on the same arc series so that the inverse undoes the forward exactly.
  double latitude_of_arc(double m) const {
    double phi = footpoint_latitude(a_, e2_, m);
    for (int i = 0; i < 3; ++i) {
      const double s = std::sin(phi), w = 1 - e2_ * s * s;
      phi += (m - meridian_arc(a_, e2_, phi)) * w * std::sqrt(w) / (a_ * (1 - e2_));
    }
    return std::clamp(phi, -kHalfPi, kHalfPi);
  }

  double lam0_, phi0_, sin0_, cos0_, a_, e2_, fe_, fn_;
  bool sphere_;
  Geodesic geod_;
  Aspect aspect_ = Aspect::Other;
  double mp_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_azimuthal_equidistant(const ProjectionParams& p) {
  return make_impl<AzimuthalEquidistantProj>(p);
}

}  // namespace kxprojection::projections

// Modified-stereographic conformal projections: Miller oblated stereographic
// (Europe and Africa), Lee oblated stereographic (the Pacific), the GS48
// (48 United States), GS50 (50 United States) and Alaska grids.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS
// Professional Paper 1395 (1987), the chapter on modified-stereographic
// conformal projections and its table of coefficients: the oblique
// stereographic of the conformal latitude χ (χ = φ on the sphere),
//   s = 2 / (1 + sin χ0 sin χ + cos χ0 cos χ cos λ)
//   z = s cos χ sin λ + i s (cos χ0 sin χ − sin χ0 cos χ cos λ)
// then the complex polynomial w = z Σ (Aj + i Bj) z^j, x = R Re w,
// y = R Im w. The inverse solves the polynomial by Newton's method in the
// complex plane, then inverts the stereographic and the conformal latitude
// (by fixed-point steps, eq. 3-4).
//
// Each grid fixes its own centre, and the GS48 the sphere of 6370997 m; the
// GS50 and Alaska grids are defined on the Clarke 1866 ellipsoid (any
// ellipsoidal CRS projects on it) with a separate set of coefficients for
// the sphere of 6370997 m. The Miller and Lee forms are spherical (radius
// a of the CRS).
#include <complex>
#include <span>

#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

using Cx = std::complex<double>;

constexpr Cx kMillerOs[] = {{0.924500, 0}, {0, 0}, {0.019430, 0}};
constexpr Cx kLeeOs[] = {{0.721316, 0}, {0, 0}, {-0.0088162, -0.00617325}};
constexpr Cx kGs48[] = {{0.98879, 0}, {0, 0}, {-0.050909, 0}, {0, 0}, {0.075528, 0}};
constexpr Cx kAlaskaEllipsoid[] = {{0.9945303, 0},          {0.0052083, -0.0027404}, {0.0072721, 0.0048181},
                                   {-0.0151089, -0.1932526}, {0.0642675, -0.1381226}, {0.3582802, -0.2884586}};
constexpr Cx kAlaskaSphere[] = {{0.9972523, 0},          {0.0052513, -0.0041175}, {0.0074606, 0.0048125},
                                {-0.0153783, -0.1968253}, {0.0636871, -0.1408027}, {0.3660976, -0.2937382}};
constexpr Cx kGs50Ellipsoid[] = {{0.9827497, 0},          {0.0210669, 0.0053804},  {-0.1031415, -0.0571664},
                                 {-0.0323337, -0.0322847}, {0.0502303, 0.1211983},  {0.0251805, 0.0895678},
                                 {-0.0012315, -0.1416121}, {0.0072202, -0.1317091}, {-0.0194029, 0.0759677},
                                 {-0.0210072, 0.0834037}};
constexpr Cx kGs50Sphere[] = {{0.9842990, 0},          {0.0211642, 0.0037608},  {-0.1036018, -0.0575102},
                              {-0.0329095, -0.0320119}, {0.0499471, 0.1223335},  {0.0260460, 0.0899805},
                              {0.0007388, -0.1435792},  {0.0075848, -0.1334108}, {-0.0216473, 0.0776645},
                              {-0.0225161, 0.0853673}};

constexpr double kClarke1866A = 6378206.4;
constexpr double kClarke1866E2 = 0.00676866;
constexpr double kGridSphere = 6370997.0;

struct ModifiedStereographic {
  static constexpr bool kWrap = true;
  std::span<const Cx> coeffs;
  double e = 0;
  double sin_chi0 = 0, cos_chi0 = 1, phi0 = 0;

  // Conformal latitude χ of φ (eq. 3-1).
  double chi(double phi) const { return conformal(phi, e); }

  static double conformal(double phi, double e) {
    if (e == 0) return phi;
    const double es = e * std::sin(phi);
    return 2 * std::atan(std::tan(0.5 * (kHalfPi + phi)) * std::pow((1 - es) / (1 + es), 0.5 * e)) - kHalfPi;
  }

  // w = z Σ cj z^j and its derivative.
  Cx poly(Cx z, Cx* derivative = nullptr) const {
    Cx sum = 0, dsum = 0;
    for (size_t j = coeffs.size(); j-- > 0;) {
      dsum = dsum * z + sum;
      sum = sum * z + coeffs[j];
    }
    // d/dz (z S(z)) = S + z S'.
    if (derivative != nullptr) *derivative = sum + z * dsum;
    return z * sum;
  }

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double c = chi(phi), sc = std::sin(c), cc = std::cos(c), cl = std::cos(lam);
    const double s = 2 / (1 + sin_chi0 * sc + cos_chi0 * cc * cl);
    if (!std::isfinite(s)) return kxbase::Err(ProjectionError::out_of_bounds("the antipode of the centre has no place on the map"));
    const Cx w = poly(Cx(s * cc * std::sin(lam), s * (cos_chi0 * sc - sin_chi0 * cc * cl)));
    if (!std::isfinite(w.real()) || !std::isfinite(w.imag())) {
      return kxbase::Err(ProjectionError::out_of_bounds("point too far from the centre of the map"));
    }
    return XY{w.real(), w.imag()};
  }

  ProjResult<XY> inv(double x, double y) const {
    const Cx target(x, y);
    Cx z = target;
    bool converged = false;
    for (int i = 0; i < 20 && !converged; ++i) {
      Cx d;
      const Cx f = poly(z, &d) - target;
      if (!(std::norm(d) > 0)) break;
      const Cx step = -f / d;
      z += step;
      converged = std::fabs(step.real()) + std::fabs(step.imag()) <= 1e-12;
    }
    if (!converged || !std::isfinite(z.real()) || !std::isfinite(z.imag())) {
      return kxbase::Err(ProjectionError::convergence_failure(20));
    }
    const double rh = std::abs(z);
    if (rh <= 1e-12) return XY{0, phi0};
    // The point on the sphere as a vector in the frame of the centre, so
    // that χ and λ come from atan2 and keep their precision at the poles
    // (an arcsine of a value near 1 loses half the digits).
    const double zz = 2 * std::atan(0.5 * rh), sz = std::sin(zz), cz = std::cos(zz);
    const double vx = cz * cos_chi0 - sz * z.imag() / rh * sin_chi0;
    const double vy = sz * z.real() / rh;
    const double vz = cz * sin_chi0 + sz * z.imag() / rh * cos_chi0;
    const double c = std::atan2(vz, std::hypot(vx, vy));
    double phi = c;
    if (e != 0) {
      bool done = false;
      for (int i = 0; i < 20 && !done; ++i) {
        const double es = e * std::sin(phi);
        const double dphi =
            2 * std::atan(std::tan(0.5 * (kHalfPi + c)) * std::pow((1 + es) / (1 - es), 0.5 * e)) - kHalfPi - phi;
        phi += dphi;
        done = std::fabs(dphi) <= 1e-12;
      }
      if (!done) return kxbase::Err(ProjectionError::convergence_failure(20));
    }
    return XY{std::atan2(vy, vx), phi};
  }
};

// The grid's centre, sphere or ellipsoid and coefficients on `p`'s frame.
// `centre_e2` is the eccentricity² the centre's conformal latitude is taken
// with, `e2` the one of every other point (see make_spherical_centre).
ProjResult<ImplPtr> make_grid(const ProjectionParams& p, double lon0, double lat0, std::span<const Cx> coeffs,
                              double radius, double e2, double centre_e2) {
  ProjectionParams frame = p;
  frame.lon0 = lon0;
  frame.lat0 = lat0;
  frame.ellipsoid.a = radius;
  ModifiedStereographic m;
  m.coeffs = coeffs;
  m.e = std::sqrt(e2);
  m.phi0 = to_rad(lat0);
  const double chi0 = ModifiedStereographic::conformal(m.phi0, std::sqrt(centre_e2));
  m.sin_chi0 = std::sin(chi0);
  m.cos_chi0 = std::cos(chi0);
  return make_world<ModifiedStereographic>(frame, m);
}

// The Miller, Lee and GS48 grids are spherical forms whose centre is taken
// on the sphere, but PROJ (and so every reader built on it, GDAL included)
// turns the other points' latitudes into conformal latitudes of the CRS's
// own ellipsoid: on an ellipsoidal CRS the centre then lies off the grid's
// origin (20.7 km on WGS 84 for the GS48). Grids exchanged with those
// readers are placed as they place them, so the same split is kept here.
ProjResult<ImplPtr> make_spherical_centre(const ProjectionParams& p, double lon0, double lat0,
                                          std::span<const Cx> coeffs, double radius) {
  return make_grid(p, lon0, lat0, coeffs, radius, p.ellipsoid.e2, 0);
}

}  // namespace

ProjResult<ImplPtr> make_miller_oblated_stereographic(const ProjectionParams& p) {
  return make_spherical_centre(p, 20, 18, kMillerOs, p.ellipsoid.a);
}

ProjResult<ImplPtr> make_lee_oblated_stereographic(const ProjectionParams& p) {
  return make_spherical_centre(p, -165, -10, kLeeOs, p.ellipsoid.a);
}

ProjResult<ImplPtr> make_gs48(const ProjectionParams& p) { return make_spherical_centre(p, -96, 39, kGs48, kGridSphere); }

ProjResult<ImplPtr> make_gs50(const ProjectionParams& p) {
  if (p.ellipsoid.e2 == 0) return make_grid(p, -120, 45, kGs50Sphere, kGridSphere, 0, 0);
  return make_grid(p, -120, 45, kGs50Ellipsoid, kClarke1866A, kClarke1866E2, kClarke1866E2);
}

ProjResult<ImplPtr> make_alaska_stereographic(const ProjectionParams& p) {
  if (p.ellipsoid.e2 == 0) return make_grid(p, -152, 64, kAlaskaSphere, kGridSphere, 0, 0);
  return make_grid(p, -152, 64, kAlaskaEllipsoid, kClarke1866A, kClarke1866E2, kClarke1866E2);
}

}  // namespace kxprojection::projections

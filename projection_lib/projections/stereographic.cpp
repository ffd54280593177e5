// Stereographic (ellipsoidal, any aspect; the conformal-latitude form) and
// oblique stereographic (EPSG method 9809, the double projection through
// Gauss's conformal sphere).
//
// Sources: J. P. Snyder, Map Projections — A Working Manual, USGS
// Professional Paper 1395 (1987), eqs. 21-27 to 21-39 (Stereographic; the
// polar aspect by eq. 21-33); EPSG Guidance Note 7-2, "Oblique
// Stereographic", for ObliqueStereographic.
//
// Departure: the two kinds are distinct. Snyder's form carries the factor
// m1 / cos χ1 that keeps the scale at the centre at k0, and the EPSG method
// projects from Gauss's conformal sphere of radius √(ρ0 ν0); applying the
// spherical formula to the conformal latitude with radius a (one object for
// both kinds) would put points of national grids such as EPSG:28992 tens of
// metres off. Both reduce to the spherical stereographic on a sphere.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

ProjResult<ImplPtr> make_polar_stereographic(const ProjectionParams& p);

namespace {

// Conformal latitude χ of φ (Snyder eq. 3-1).
double conformal_lat(double phi, double e) {
  return 2 * std::atan(1 / iso_t(phi, e)) - kHalfPi;
}

// Latitude of a conformal latitude χ by Snyder eq. 3-4, bounded.
double lat_from_conformal(double chi, double e) {
  return phi_from_t(std::tan(kQuarterPi - chi / 2), e);
}

class StereographicProj final : public ProjectionImpl {
 public:
  explicit StereographicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), e_(p.ellipsoid.e < 1e-12 ? 0 : p.ellipsoid.e), fe_(p.false_easting),
        fn_(p.false_northing) {
    const double phi0 = to_rad(p.lat0);
    const double chi0 = conformal_lat(phi0, e_);
    sin_chi0_ = std::sin(chi0);
    cos_chi0_ = std::cos(chi0);
    akm1_ = 2 * p.ellipsoid.a * p.scale * m_par(phi0, e_ * e_) / cos_chi0_;
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double chi = conformal_lat(phi, e_), dlam = to_rad(lon) - lam0_;
    const double sc = std::sin(chi), cc = std::cos(chi), cl = std::cos(dlam);
    const double denom = 1 + sin_chi0_ * sc + cos_chi0_ * cc * cl;
    if (!(denom > 1e-15)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point is the antipode of the projection centre"));
    }
    const double a = akm1_ / denom;
    return XY{fe_ + a * cc * std::sin(dlam), fn_ + a * (cos_chi0_ * sc - sin_chi0_ * cc * cl)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    if (rho < 1e-12) return XY{to_deg(lam0_), to_deg(lat_from_conformal(std::asin(sin_chi0_), e_))};
    const double ce = 2 * std::atan(rho / akm1_);
    const double sce = std::sin(ce), cce = std::cos(ce);
    const double chi = asin_clamped(cce * sin_chi0_ + yp * sce * cos_chi0_ / rho);
    const double lam = lam0_ + std::atan2(xp * sce, rho * cos_chi0_ * cce - yp * sin_chi0_ * sce);
    return XY{to_deg(wrap_pi(lam)), to_deg(lat_from_conformal(chi, e_))};
  }

 private:
  double lam0_, e_, fe_, fn_;
  double sin_chi0_ = 0, cos_chi0_ = 1, akm1_ = 0;
};

class ObliqueStereographicProj final : public ProjectionImpl {
 public:
  explicit ObliqueStereographicProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), e_(p.ellipsoid.e < 1e-12 ? 0 : p.ellipsoid.e), fe_(p.false_easting),
        fn_(p.false_northing) {
    const double e2 = e_ * e_, phi0 = to_rad(p.lat0), s0 = std::sin(phi0), c0 = std::cos(phi0);
    const double w = 1 - e2 * s0 * s0;
    const double rho0 = p.ellipsoid.a * (1 - e2) / (w * std::sqrt(w));
    const double nu0 = p.ellipsoid.a / std::sqrt(w);
    two_rk0_ = 2 * std::sqrt(rho0 * nu0) * p.scale;
    n_ = std::sqrt(1 + e2 * c0 * c0 * c0 * c0 / (1 - e2));
    const double w1 = std::pow(gauss_s(s0), n_);
    const double sin_chi0 = (w1 - 1) / (w1 + 1);
    c_ = (n_ + s0) * (1 - sin_chi0) / ((n_ - s0) * (1 + sin_chi0));
    const double w2 = c_ * w1;
    chi0_ = std::asin((w2 - 1) / (w2 + 1));
    sin_chi0_ = std::sin(chi0_);
    cos_chi0_ = std::cos(chi0_);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dl = n_ * wrap_pi(to_rad(lon) - lam0_);
    const double sin_phi = std::sin(phi);
    double chi;
    if (std::fabs(sin_phi) >= 1) {
      chi = std::copysign(kHalfPi, phi);
    } else {
      const double w = c_ * std::pow(gauss_s(sin_phi), n_);
      chi = std::asin((w - 1) / (w + 1));
    }
    const double sc = std::sin(chi), cc = std::cos(chi), cl = std::cos(dl);
    const double b = 1 + sc * sin_chi0_ + cc * cos_chi0_ * cl;
    if (!(b > 1e-15)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point is the antipode of the projection centre"));
    }
    return XY{fe_ + two_rk0_ * cc * std::sin(dl) / b,
              fn_ + two_rk0_ * (sc * cos_chi0_ - cc * sin_chi0_ * cl) / b};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = y - fn_;
    const double rho = std::hypot(xp, yp);
    double chi = chi0_, dl = 0;
    if (rho >= 1e-12) {
      const double ce = 2 * std::atan(rho / two_rk0_);
      const double sce = std::sin(ce), cce = std::cos(ce);
      chi = asin_clamped(cce * sin_chi0_ + yp * sce * cos_chi0_ / rho);
      dl = std::atan2(xp * sce, rho * cos_chi0_ * cce - yp * sin_chi0_ * sce);
    }
    const double lam = wrap_pi(lam0_ + dl / n_);
    // Isometric latitude on the ellipsoid, then the latitude by Newton's
    // method (EPSG Guidance Note 7-2, eqs. for ψ and φi).
    const double sin_chi = std::sin(chi);
    if (std::fabs(sin_chi) >= 1) return XY{to_deg(lam), std::copysign(90.0, chi)};
    const double psi = 0.5 * std::log((1 + sin_chi) / (c_ * (1 - sin_chi))) / n_;
    double phi = 2 * std::atan(std::exp(psi)) - kHalfPi;
    for (int i = 0; i < 30 && e_ > 0; ++i) {
      const double s = std::sin(phi);
      const double psi_i = std::log(std::tan(phi / 2 + kQuarterPi) *
                                    std::pow((1 - e_ * s) / (1 + e_ * s), e_ / 2));
      const double next = phi - (psi_i - psi) * std::cos(phi) * (1 - e_ * e_ * s * s) / (1 - e_ * e_);
      const double d = next - phi;
      phi = next;
      if (!(std::fabs(d) >= 1e-14)) break;
    }
    return XY{to_deg(lam), to_deg(phi)};
  }

 private:
  // S1·S2^e of the Gauss sphere: (1 + sin φ)/(1 − sin φ) · ((1 − e sin φ)/(1 + e sin φ))^e.
  double gauss_s(double s) const {
    return (1 + s) / (1 - s) * std::pow((1 - e_ * s) / (1 + e_ * s), e_);
  }

  double lam0_, e_, fe_, fn_;
  double two_rk0_ = 0, n_ = 1, c_ = 1, chi0_ = 0, sin_chi0_ = 0, cos_chi0_ = 1;
};

bool polar_centre(const ProjectionParams& p) { return std::fabs(p.lat0) > 90 - 1e-9; }

// The polar aspect is the polar stereographic with its scale at the pole.
ProjResult<ImplPtr> make_polar_aspect(const ProjectionParams& p) {
  ProjectionParams polar = p;
  polar.kind = ProjectionKind::polar_stereographic(p.lat0 > 0, std::nullopt);
  return make_polar_stereographic(polar);
}

}  // namespace

ProjResult<ImplPtr> make_stereographic(const ProjectionParams& p) {
  if (polar_centre(p)) return make_polar_aspect(p);
  return make_impl<StereographicProj>(p);
}

ProjResult<ImplPtr> make_oblique_stereographic(const ProjectionParams& p) {
  if (polar_centre(p)) return make_polar_aspect(p);
  return make_impl<ObliqueStereographicProj>(p);
}

}  // namespace kxprojection::projections

// Laborde oblique Mercator (EPSG method 9813; the Madagascar grid).
//
// Source: J. Laborde, "La nouvelle projection du Service Géographique de
// Madagascar" (1928), in the form of IOGP Guidance Note 7-2, "Laborde
// Oblique Mercator": the ellipsoid is first mapped conformally onto the
// Gauss sphere of radius √(ρ0·ν0) at the centre, that sphere by a transverse
// Mercator about the central meridian written as series in λ (to λ⁵), and
// the result turned towards the azimuth of the initial line by the cubic
// complex term (1 − cos 2α + i sin 2α)/12 · H³.
//
// Departure: the guidance note's closed form of the sphere-to-plane step is
// up to 1 cm from the series at the edges of Madagascar; the series is what
// the grid is computed with in practice (EPSG:8441 as other readers place
// it), so the series is kept. The inverse is the published series, then
// Newton steps on the forward, so that it undoes the forward to rounding.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class LabordeProj final : public ProjectionImpl {
 public:
  explicit LabordeProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e_(std::sqrt(std::max(0.0, p.ellipsoid.e2))),
        e2_(std::max(0.0, p.ellipsoid.e2)), k0_(p.scale), phi0_(to_rad(p.lat0)), fe_(p.false_easting),
        fn_(p.false_northing) {
    const double s0 = std::sin(phi0_);
    const double w = 1 - e2_ * s0 * s0;
    const double nu = 1 / std::sqrt(w);       // ν0 / a
    const double rho = (1 - e2_) * nu / w;    // ρ0 / a
    radius_ = k0_ * std::sqrt(nu * rho);      // Gauss sphere radius × k0, in a
    chi0_ = std::atan(std::sqrt(rho / nu) * std::tan(phi0_));
    ratio_ = s0 / std::sin(chi0_);
    c_ = ratio_ * e_ * std::atanh(e_ * s0) - ratio_ * std::log(std::tan(kQuarterPi + phi0_ / 2)) +
         std::log(std::tan(kQuarterPi + chi0_ / 2));
    const double alpha = to_rad(p.kind.azimuth);
    const double c12 = 1 / (12 * radius_ * radius_);
    ca_ = (1 - std::cos(2 * alpha)) * c12;
    cb_ = std::sin(2 * alpha) * c12;
    cc_ = 3 * (ca_ * ca_ - cb_ * cb_);
    cd_ = 6 * ca_ * cb_;
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) < kHalfPi)) return latitude_range_error();
    const XY u = plane(wrap_pi(to_rad(lon) - lam0_), phi);
    return XY{fe_ + a_ * u.x, fn_ + a_ * u.y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xu = (x - fe_) / a_, yu = (y - fn_) / a_;
    XY ll = series_inverse(xu, yu);
    // Newton on the forward, with a forward-difference Jacobian.
    constexpr double h = 1e-8;
    for (int i = 0; i < 8; ++i) {
      if (!std::isfinite(ll.x) || !std::isfinite(ll.y) || !(std::fabs(ll.y) < kHalfPi)) break;
      const XY f = plane(ll.x, ll.y);
      const double rx = f.x - xu, ry = f.y - yu;
      if (std::fabs(rx) < 1e-15 && std::fabs(ry) < 1e-15) break;
      const XY fl = plane(ll.x + h, ll.y), fp = plane(ll.x, ll.y + h);
      const double dxl = (fl.x - f.x) / h, dyl = (fl.y - f.y) / h;
      const double dxp = (fp.x - f.x) / h, dyp = (fp.y - f.y) / h;
      const double det = dxl * dyp - dxp * dyl;
      if (!(std::fabs(det) > 1e-300)) break;
      ll.x -= (dyp * rx - dxp * ry) / det;
      ll.y -= (dxl * ry - dyl * rx) / det;
    }
    if (!std::isfinite(ll.x) || !(std::fabs(ll.y) <= kHalfPi)) return latitude_range_error();
    return XY{to_deg(wrap_pi(lam0_ + ll.x)), to_deg(ll.y)};
  }

 private:
  // Latitude on the Gauss sphere of geodetic latitude φ.
  double sphere_latitude(double phi) const {
    const double q = ratio_ * std::log(std::tan(kQuarterPi + phi / 2)) - ratio_ * e_ * std::atanh(e_ * std::sin(phi));
    return 2 * (std::atan(std::exp(q + c_)) - kQuarterPi);
  }

  // (λ, φ) to the unit-radius grid before the false origin.
  XY plane(double lam, double phi) const {
    const double chi = sphere_latitude(phi);
    const double c = std::cos(chi), s = std::sin(chi), c2 = c * c, s2 = s * s;
    const double r2 = ratio_ * ratio_;
    const double i1 = chi - chi0_;
    const double i4 = ratio_ * c;
    const double i2 = ratio_ * i4 * s / 2;
    const double i3 = i2 * r2 * (5 * c2 - s2) / 12;
    const double i5 = i4 * r2 * (c2 - s2) / 6;
    const double i6 = i4 * r2 * r2 * (5 * c2 * c2 + s2 * (s2 - 18 * c2)) / 120;
    const double l2 = lam * lam;
    const double x = radius_ * lam * (i4 + l2 * (i5 + l2 * i6));
    const double y = radius_ * (i1 + l2 * (i2 + l2 * i3));
    // The azimuth term G·H³ with H = y + i x: Re H³ = y³ − 3x²y, Im H³ = 3xy² − x³.
    const double im3 = 3 * x * y * y - x * x * x, re3 = y * y * y - 3 * x * x * y;
    return XY{x + ca_ * im3 + cb_ * re3, y + ca_ * re3 - cb_ * im3};
  }

  // The published inverse series: the azimuth term undone to fifth order,
  // then the transverse Mercator and Gauss sphere steps by series.
  XY series_inverse(double x, double y) const {
    const double x2 = x * x, y2 = y * y;
    const double v1 = 3 * x * y2 - x * x2, v2 = y * y2 - 3 * x2 * y;
    const double v3 = x * (5 * y2 * y2 + x2 * (x2 - 10 * y2));
    const double v4 = y * (5 * x2 * x2 + y2 * (y2 - 10 * x2));
    const double xp = x - ca_ * v1 - cb_ * v2 + cc_ * v3 + cd_ * v4;
    const double yp = y + cb_ * v1 - ca_ * v2 - cd_ * v3 + cc_ * v4;
    const double chi = chi0_ + yp / radius_;
    double phi = chi + phi0_ - chi0_;
    for (int i = 0; i < 20; ++i) {
      const double d = chi - sphere_latitude(phi);
      phi += d;
      if (!(std::fabs(d) >= 1e-12)) break;
    }
    const double t = e_ * std::sin(phi), w = 1 - t * t;
    const double rho = (1 - e2_) / (w * std::sqrt(w));
    const double tn = std::tan(chi), t2 = tn * tn;
    const double r2 = radius_ * radius_;
    const double d1 = rho * k0_ * radius_;
    const double i7 = tn / (2 * d1);
    const double i8 = tn * (5 + 3 * t2) / (24 * d1 * r2);
    const double d2 = std::cos(chi) * radius_ * ratio_;
    const double i9 = 1 / d2;
    const double i10 = (1 + 2 * t2) / (6 * d2 * r2);
    const double i11 = (5 + t2 * (28 + 24 * t2)) / (120 * d2 * r2 * r2);
    const double xp2 = xp * xp;
    return XY{xp * (i9 + xp2 * (-i10 + xp2 * i11)), phi + xp2 * (-i7 + i8 * xp2)};
  }

  double lam0_, a_, e_, e2_, k0_, phi0_, fe_, fn_;
  double radius_ = 0, chi0_ = 0, ratio_ = 0, c_ = 0, ca_ = 0, cb_ = 0, cc_ = 0, cd_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_laborde(const ProjectionParams& p) { return make_impl<LabordeProj>(p); }

}  // namespace kxprojection::projections

// Roussilhe oblique stereographic (ellipsoidal), as a double series.
//
// Source: H. Roussilhe, "Emploi des coordonnées rectangulaires
// stéréographiques pour le calcul de la triangulation dans un rayon de 560
// kilomètres autour de l'origine" (1922), the series of the French colonial
// and Dutch East Indies grids: with S the meridian distance from the origin
// and α = λ ν cos φ (unit ellipsoid), x and y are polynomials in α and S to
// the fourth order about the origin, and the inverse takes the series back
// (α and S from x and y), then the footpoint latitude of S. The
// coefficients follow from tan φ0, ν0 and (ρ0/ν0)² at the origin. The
// meridian distance is Karney's n-series (MeridianArc).
//
// Departure: the inverse series is truncated like the forward, so it misses
// the forward's own point by up to 1e-5° (a metre) 6° from the origin; a
// few Newton steps on the forward from the series' point close that, so
// that a point projected and taken back is the point itself.
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

class Roussilhe final : public ProjectionImpl {
 public:
  explicit Roussilhe(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), es_(p.ellipsoid.e2), k0_(p.scale), fe_(p.false_easting),
        fn_(p.false_northing), arc_(1.0, p.ellipsoid.e2) {
    const double phi0 = to_rad(p.lat0);
    s0_ = arc_.arc(phi0);
    const double sp = std::sin(phi0);
    const double es2 = es_ * sp * sp;
    double t = 1 - es2;
    const double n0 = 1 / std::sqrt(t);
    const double r2 = t * t / (1 - es_), r4 = r2 * r2;
    t = std::tan(phi0);
    const double t2 = t * t;
    c1_ = a1_ = r2 / 4;
    c2_ = a2_ = r2 * (2 * t2 - 1 - 2 * es2) / 12;
    a3_ = r2 * t * (1 + 4 * t2) / (12 * n0);
    a4_ = r4 / 24;
    a5_ = r4 * (-1 + t2 * (11 + 12 * t2)) / 24;
    a6_ = r4 * (-2 + t2 * (11 - 2 * t2)) / 240;
    b1_ = t / (2 * n0);
    b2_ = r2 / 12;
    b3_ = r2 * (1 + 2 * t2 - 2 * es2) / 4;
    b4_ = r2 * t * (2 - t2) / (24 * n0);
    b5_ = r2 * t * (5 + 4 * t2) / (8 * n0);
    b6_ = r4 * (-2 + t2 * (-5 + 6 * t2)) / 48;
    b7_ = r4 * (5 + t2 * (19 + 12 * t2)) / 24;
    b8_ = r4 / 120;
    c3_ = r2 * t * (1 + t2) / (3 * n0);
    c4_ = r4 * (-3 + t2 * (34 + 22 * t2)) / 240;
    c5_ = r4 * (4 + t2 * (13 + 12 * t2)) / 24;
    c6_ = r4 / 16;
    c7_ = r4 * t * (11 + t2 * (33 + t2 * 16)) / (48 * n0);
    c8_ = r4 * t * (1 + t2 * 4) / (36 * n0);
    d1_ = t / (2 * n0);
    d2_ = r2 / 12;
    d3_ = r2 * (2 * t2 + 1 - 2 * es2) / 4;
    d4_ = r2 * t * (1 + t2) / (8 * n0);
    d5_ = r2 * t * (1 + t2 * 2) / (4 * n0);
    d6_ = r4 * (1 + t2 * (6 + t2 * 6)) / 16;
    d7_ = r4 * t2 * (3 + t2 * 4) / 8;
    d8_ = r4 / 80;
    d9_ = r4 * t * (-21 + t2 * (178 - t2 * 324)) / (720 * n0);
    d10_ = r4 * t * (29 + t2 * (86 + t2 * 48)) / (96 * n0);
    d11_ = r4 * t * (37 + t2 * 44) / (96 * n0);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    if (!(std::fabs(lat) <= 90)) return latitude_range_error();
    const XY u = unit_xy(wrap_pi(to_rad(lon) - lam0_), to_rad(lat));
    return XY{fe_ + a_ * k0_ * u.x, fn_ + a_ * k0_ * u.y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xu = (x - fe_) / (a_ * k0_), yu = (y - fn_) / (a_ * k0_);
    const double x2 = xu * xu, y2 = yu * yu;
    const double al = xu * (1 - c1_ * y2 + x2 * (c2_ + c3_ * yu - c4_ * x2 + c5_ * y2 - c7_ * x2 * yu) +
                            y2 * (c6_ * y2 - c8_ * x2 * yu));
    const double s = s0_ + yu * (1 + y2 * (-d2_ + d8_ * y2)) +
                     x2 * (-d1_ + yu * (-d3_ + yu * (-d5_ + yu * (-d7_ + yu * d11_))) +
                           x2 * (d4_ + yu * (d6_ + yu * d10_) - x2 * d9_));
    double phi = arc_.latitude(s);
    if (!(std::fabs(phi) < kHalfPi)) return kxbase::Err(ProjectionError::out_of_bounds("point beyond the pole"));
    const double sp = std::sin(phi);
    double lam = al * std::sqrt(1 - es_ * sp * sp) / std::cos(phi);
    // Newton's method on the forward (central-difference Jacobian), from
    // the series' point; at most 8 steps.
    for (int i = 0; i < 8; ++i) {
      const XY f = unit_xy(lam, phi);
      const double rx = f.x - xu, ry = f.y - yu;
      if (std::fabs(rx) < 1e-15 && std::fabs(ry) < 1e-15) break;
      constexpr double h = 1e-7;
      const XY l1 = unit_xy(lam + h, phi), l2 = unit_xy(lam - h, phi);
      const XY p1 = unit_xy(lam, phi + h), p2 = unit_xy(lam, phi - h);
      const double j11 = (l1.x - l2.x) / (2 * h), j21 = (l1.y - l2.y) / (2 * h);
      const double j12 = (p1.x - p2.x) / (2 * h), j22 = (p1.y - p2.y) / (2 * h);
      const double det = j11 * j22 - j12 * j21;
      if (!(std::fabs(det) > 1e-30)) break;
      const double dlam = (j22 * rx - j12 * ry) / det, dphi = (j11 * ry - j21 * rx) / det;
      if (!(std::fabs(dlam) < 0.1 && std::fabs(dphi) < 0.1)) break;
      lam -= dlam;
      phi -= dphi;
    }
    if (!(std::fabs(phi) < kHalfPi) || !std::isfinite(lam)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point beyond the pole"));
    }
    return XY{to_deg(wrap_pi(lam0_ + lam)), to_deg(phi)};
  }

 private:
  // The series on the unit ellipsoid at scale 1.
  XY unit_xy(double lam, double phi) const {
    const double cp = std::cos(phi), sp = std::sin(phi);
    const double s = arc_.arc(phi) - s0_, s2 = s * s;
    const double al = lam * cp / std::sqrt(1 - es_ * sp * sp), al2 = al * al;
    return XY{al * (1 + s2 * (a1_ + s2 * a4_) - al2 * (a2_ + s * a3_ + s2 * a5_ + al2 * a6_)),
              al2 * (b1_ + al2 * b4_) +
                  s * (1 + al2 * (b3_ - al2 * b6_) + s2 * (b2_ + s2 * b8_) + s * al2 * (b5_ + s * b7_))};
  }

  double lam0_, a_, es_, k0_, fe_, fn_;
  MeridianArc arc_;
  double s0_ = 0;
  double a1_, a2_, a3_, a4_, a5_, a6_, b1_, b2_, b3_, b4_, b5_, b6_, b7_, b8_;
  double c1_, c2_, c3_, c4_, c5_, c6_, c7_, c8_, d1_, d2_, d3_, d4_, d5_, d6_, d7_, d8_, d9_, d10_, d11_;
};

}  // namespace

ProjResult<ImplPtr> make_roussilhe(const ProjectionParams& p) {
  if (!(p.scale > 0)) return kxbase::Err(ProjectionError::invalid_param("k_0", "must be > 0"));
  return make_impl<Roussilhe>(p);
}

}  // namespace kxprojection::projections

// Two-point equidistant (spherical): every point keeps its great-circle
// distances to two control points.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987) (the planar construction from the two
// distances, eqs. for x and y in terms of z1, z2 and z0); the inverse is
// Newton's method on the forward with a forward-difference Jacobian.
// Departure: great-circle distances are taken as atan2(|a × b|, a · b)
// rather than acos(a · b), which is exact near the control points.
#include <array>

#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

using Vec = std::array<double, 3>;

constexpr int kMaxIterations = 30;

Vec unit(double lam, double phi) {
  return {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Angle between unit vectors. atan2 of the cross and dot products keeps full
// precision near 0 and π, where acos of the dot product loses half the
// digits (about 10 cm on the earth next to a control point).
double angle(const Vec& a, const Vec& b) {
  const Vec c = cross(a, b);
  return std::atan2(std::sqrt(dot(c, c)), dot(a, b));
}
Vec normalised(const Vec& v) {
  const double n = std::sqrt(dot(v, v));
  return {v[0] / n, v[1] / n, v[2] / n};
}

class TwoPointEquidistantProj final : public ProjectionImpl {
 public:
  explicit TwoPointEquidistantProj(const ProjectionParams& p)
      : a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {
    const ProjectionKind& k = p.kind;
    p1_ = unit(to_rad(k.lon1), to_rad(k.lat1));
    p2_ = unit(to_rad(k.lon2), to_rad(k.lat2.value_or(0)));
    d_ = angle(p1_, p2_);
    // Construction checks (distinct, non-antipodal points) ran before this.
    n_ = normalised(cross(p1_, p2_));
    const Vec m = normalised({p1_[0] + p2_[0], p1_[1] + p2_[1], p1_[2] + p2_[2]});
    lam_m_ = std::atan2(m[1], m[0]);
    phi_m_ = asin_clamped(m[2]);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const XY r = unit_forward(to_rad(lon), to_rad(lat));
    return XY{fe_ + a_ * r.x, fn_ + a_ * r.y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double tx = (x - fe_) / a_, ty = (y - fn_) / a_;
    double lam = lam_m_, phi = phi_m_;
    constexpr double h = 1e-7;
    for (int i = 0; i < kMaxIterations; ++i) {
      const XY f = unit_forward(lam, phi);
      const double rx = f.x - tx, ry = f.y - ty;
      if (std::fabs(rx) + std::fabs(ry) < 1e-13) return XY{to_deg(lam), to_deg(phi)};
      const XY fl = unit_forward(lam + h, phi), fp = unit_forward(lam, phi + h);
      const double j11 = (fl.x - f.x) / h, j21 = (fl.y - f.y) / h;
      const double j12 = (fp.x - f.x) / h, j22 = (fp.y - f.y) / h;
      const double det = j11 * j22 - j12 * j21;
      if (!(std::fabs(det) >= 1e-18)) break;
      lam -= (j22 * rx - j12 * ry) / det;
      phi -= (j11 * ry - j21 * rx) / det;
      if (lam > kPi) lam -= kTwoPi;
      else if (lam < -kPi) lam += kTwoPi;
      phi = std::clamp(phi, -1.5707963266948965, 1.5707963266948965);
    }
    return kxbase::Err(ProjectionError::convergence_failure(kMaxIterations));
  }

 private:
  XY unit_forward(double lam, double phi) const {
    const Vec x = unit(lam, phi);
    const double d1 = angle(p1_, x), d2 = angle(p2_, x);
    const double xr = (d1 * d1 - d2 * d2) / (2 * d_);
    const double s = d_ / 2 + xr;
    double yr = std::sqrt(std::max(d1 * d1 - s * s, 0.0));
    if (dot(n_, x) < 0) yr = -yr;
    return XY{xr, yr};
  }

  double a_, fe_, fn_;
  Vec p1_{}, p2_{}, n_{};
  double d_ = 0, lam_m_ = 0, phi_m_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_two_point_equidistant(const ProjectionParams& p) {
  return make_impl<TwoPointEquidistantProj>(p);
}

}  // namespace kxprojection::projections

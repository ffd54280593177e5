// Bonne (spherical) with its standard parallel fixed at 45°, and the
// south-orientated form (both axes reflected about the false origin).
// A kind that carries `lat_ts` is instead the ellipsoidal Bonne on that
// standard parallel, as EPSG defines its Bonne methods.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), eqs. 19-1 to 19-5 (forward) and 19-6 to 19-9 (inverse);
// the ellipsoidal form eqs. 19-10 to 19-15 (EPSG Guidance Note 7-2, "Bonne",
// gives the same), with the meridian arc and footpoint latitude series of
// projection_support.h. The longitude difference is wrapped in both
// directions.
#include "projection_lib/projections/axis_oriented.h"
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr double kPhi1 = 0.7853981633974483;
constexpr double kCot1 = 1.0000000000000002;

class BonneProj final : public ProjectionImpl {
 public:
  explicit BonneProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), fe_(p.false_easting), fn_(p.false_northing) {}

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    const double rho = kCot1 + kPhi1 - phi;
    const double e = dlam * std::cos(phi) / rho;
    return XY{fe_ + a_ * rho * std::sin(e), fn_ + a_ * (kCot1 - rho * std::cos(e))};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = (x - fe_) / a_, yp = (y - fn_) / a_;
    const double rho = std::hypot(xp, kCot1 - yp);
    const double phi = kCot1 + kPhi1 - rho;
    const double c = std::cos(phi);
    const double dlam = std::fabs(c) < 1e-15 ? 0.0 : rho * std::atan2(xp, kCot1 - yp) / c;
    return XY{to_deg(wrap_pi(lam0_ + dlam)), to_deg(phi)};
  }

 private:
  double lam0_, a_, fe_, fn_;
};

class EllipsoidalBonneProj final : public ProjectionImpl {
 public:
  explicit EllipsoidalBonneProj(const ProjectionParams& p)
      : lam0_(to_rad(p.lon0)), a_(p.ellipsoid.a), e2_(p.ellipsoid.e2), fe_(p.false_easting),
        fn_(p.false_northing), arc_(p.ellipsoid.a, p.ellipsoid.e2) {
    const double phi1 = to_rad(*p.kind.lat_ts);
    sign_ = phi1 < 0 ? -1.0 : 1.0;
    // ρ of the standard parallel: a·m1 / sin φ1.
    rho1_ = a_ * m_of(phi1) / std::sin(phi1);
    m1_ = arc_.arc(phi1);
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    const double phi = to_rad(lat);
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double dlam = wrap_pi(to_rad(lon) - lam0_);
    const double rho = rho1_ + m1_ - arc_.arc(phi);
    const double t = rho == 0 ? 0.0 : a_ * m_of(phi) * dlam / rho;
    return XY{fe_ + rho * std::sin(t), fn_ + rho1_ - rho * std::cos(t)};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    const double xp = x - fe_, yp = rho1_ - (y - fn_);
    const double rho = sign_ * std::hypot(xp, yp);
    // The meridian arc in the third flattening (the series in e² is up
    // to a millimetre off), inverted to rounding by its own Newton steps.
    const double phi = arc_.latitude(rho1_ + m1_ - rho);
    if (!(std::fabs(phi) <= kHalfPi + 1e-12)) return latitude_range_error();
    const double m = a_ * m_of(phi);
    const double dlam = m < 1e-9 ? 0.0 : rho * std::atan2(sign_ * xp, sign_ * yp) / m;
    return XY{to_deg(wrap_pi(lam0_ + dlam)), to_deg(std::clamp(phi, -kHalfPi, kHalfPi))};
  }

 private:
  double m_of(double phi) const {
    const double s = std::sin(phi);
    return std::cos(phi) / std::sqrt(1 - e2_ * s * s);
  }

  double lam0_, a_, e2_, fe_, fn_;
  double sign_ = 1, rho1_ = 0, m1_ = 0;
  MeridianArc arc_;
};

ImplPtr bonne_of(const ProjectionParams& p) {
  if (p.kind.lat_ts) return std::make_unique<const EllipsoidalBonneProj>(p);
  return std::make_unique<const BonneProj>(p);
}

}  // namespace

ProjResult<ImplPtr> make_bonne(const ProjectionParams& p) { return ImplPtr(bonne_of(p)); }

ProjResult<ImplPtr> make_bonne_south(const ProjectionParams& p) {
  return make_axis_oriented(bonne_of(p), p.false_easting, p.false_northing, true, true);
}

}  // namespace kxprojection::projections

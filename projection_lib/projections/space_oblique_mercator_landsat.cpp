// Space oblique Mercator of the Landsat satellites (ellipsoidal), by
// satellite (1-5) and path.
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), chapter 27 (space oblique Mercator), after Snyder,
// "The space oblique Mercator projection", Photogrammetric Engineering and
// Remote Sensing 44 (1978): the orbit's inclination and period fix the
// satellite-apparent longitude λ′ of a point by a fixed-point iteration on
// tan λ′ (eq. 27-? of the book, iterated to 1e-7), its transformed latitude
// φ′, and x, y by the Fourier series in λ′ whose coefficients B, A2, A4, C1,
// C3 are Simpson integrals over a quarter orbit (at 9° steps). Landsat 1-3
// fly an orbit of 251 paths (inclination 99.092°, period 103.2669323 min),
// Landsat 4-5 one of 233 (98.2°, 98.8841202 min); the path fixes the
// ascending node and so the central meridian (the CRS's own is replaced).
// The inverse iterates λ′ (at most 50 steps), then solves for φ and λ.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr double kTol = 1e-7;
constexpr double kPiHalfPi = 4.71238898038468985766;
constexpr double kTwoPiHalfPi = 7.85398163397448309610;

class LandsatSom final : public ProjectionImpl {
 public:
  LandsatSom(const ProjectionParams& p, int land, int path)
      : a_(p.ellipsoid.a), es_(p.ellipsoid.e2), one_es_(1 - es_), rone_es_(1 / (1 - es_)),
        fe_(p.false_easting), fn_(p.false_northing) {
    double alf = 0;
    if (land <= 3) {
      lam0_ = to_rad(128.87) - kTwoPi / 251.0 * path;
      p22_ = 103.2669323;
      alf = to_rad(99.092);
    } else {
      lam0_ = to_rad(129.3) - kTwoPi / 233.0 * path;
      p22_ = 98.8841202;
      alf = to_rad(98.2);
    }
    p22_ /= 1440.0;
    sa_ = std::sin(alf);
    ca_ = std::cos(alf);
    if (std::fabs(ca_) < 1e-9) ca_ = 1e-9;
    const double esc = es_ * ca_ * ca_, ess = es_ * sa_ * sa_;
    w_ = (1 - esc) * rone_es_;
    w_ = w_ * w_ - 1;
    q_ = ess * rone_es_;
    t_ = ess * (2 - es_) * rone_es_ * rone_es_;
    u_ = esc * rone_es_;
    xj_ = one_es_ * one_es_ * one_es_;
    rlm_ = kPi * (1.0 / 248 + 0.5161290322580645);
    rlm2_ = rlm_ + kTwoPi;
    // Simpson's rule over λ′ = 0..90° at 9° steps.
    series_term(0, 1);
    for (double lam = 9; lam <= 81.0001; lam += 18) series_term(lam, 4);
    for (double lam = 18; lam <= 72.0001; lam += 18) series_term(lam, 2);
    series_term(90, 1);
    a2_ /= 30;
    a4_ /= 60;
    b_ /= 30;
    c1_ /= 15;
    c3_ /= 45;
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    if (!(std::fabs(lat) <= 90)) return latitude_range_error();
    const double lam = wrap_pi(to_rad(lon) - lam0_);
    const double phi = to_rad(lat);
    double lampp = phi >= 0 ? kHalfPi : kPiHalfPi;
    const double tanphi = std::tan(phi);
    double lamt = 0, lamdp = 0;
    int l = 0;
    for (int nn = 0;;) {
      double sav = lampp;
      const double fac = std::cos(lam + p22_ * lampp) < 0 ? lampp + std::sin(lampp) * kHalfPi
                                                           : lampp - std::sin(lampp) * kHalfPi;
      for (l = 50; l; --l) {
        lamt = lam + p22_ * sav;
        const double c = std::cos(lamt);
        if (std::fabs(c) < kTol) lamt -= kTol;
        const double xlam = (one_es_ * tanphi * sa_ + std::sin(lamt) * ca_) / c;
        lamdp = std::atan(xlam) + fac;
        if (std::fabs(std::fabs(sav) - std::fabs(lamdp)) < kTol) break;
        sav = lamdp;
      }
      if (!l || ++nn >= 3 || (lamdp > rlm_ && lamdp < rlm2_)) break;
      if (lamdp <= rlm_) {
        lampp = kTwoPiHalfPi;
      } else if (lamdp >= rlm2_) {
        lampp = kHalfPi;
      }
    }
    if (!l) return kxbase::Err(ProjectionError::convergence_failure(50));
    const double sp = std::sin(phi);
    double phidp = 0;
    if (!tolerant_asin((one_es_ * ca_ * sp - sa_ * std::cos(phi) * std::sin(lamt)) / std::sqrt(1 - es_ * sp * sp),
                       1.00000000000001, phidp)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point off the satellite's track"));
    }
    const double tanph = std::log(std::tan(kQuarterPi + 0.5 * phidp));
    const double sd = std::sin(lamdp), sdsq = sd * sd;
    const double s = p22_ * sa_ * std::cos(lamdp) * std::sqrt((1 + t_ * sdsq) / ((1 + w_ * sdsq) * (1 + q_ * sdsq)));
    const double d = std::sqrt(xj_ * xj_ + s * s);
    const double x = b_ * lamdp + a2_ * std::sin(2 * lamdp) + a4_ * std::sin(lamdp * 4) - tanph * s / d;
    const double y = c1_ * sd + c3_ * std::sin(lamdp * 3) + tanph * xj_ / d;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point off the satellite's track"));
    }
    return XY{fe_ + a_ * x, fn_ + a_ * y};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    if (projected_out_of_range(x, y)) return projected_range_error();
    x = (x - fe_) / a_;
    y = (y - fn_) / a_;
    double lamdp = x / b_, s = 0, sav = 0;
    int nn = 50;
    do {
      sav = lamdp;
      const double sd = std::sin(lamdp), sdsq = sd * sd;
      s = p22_ * sa_ * std::cos(lamdp) * std::sqrt((1 + t_ * sdsq) / ((1 + w_ * sdsq) * (1 + q_ * sdsq)));
      lamdp = x + y * s / xj_ - a2_ * std::sin(2 * lamdp) - a4_ * std::sin(lamdp * 4) -
              s / xj_ * (c1_ * std::sin(lamdp) + c3_ * std::sin(lamdp * 3));
      lamdp /= b_;
    } while (std::fabs(lamdp - sav) >= kTol && --nn);
    if (!nn || !std::isfinite(lamdp)) return kxbase::Err(ProjectionError::convergence_failure(50));
    double sl = std::sin(lamdp);
    const double fac = std::exp(std::sqrt(1 + s * s / xj_ / xj_) * (y - c1_ * sl - c3_ * std::sin(lamdp * 3)));
    const double phidp = 2 * (std::atan(fac) - kQuarterPi);
    const double dd = sl * sl;
    if (std::fabs(std::cos(lamdp)) < kTol) lamdp -= kTol;
    const double spp = std::sin(phidp), sppsq = spp * spp;
    const double denom = 1 - sppsq * (1 + u_);
    if (denom == 0) return kxbase::Err(ProjectionError::out_of_bounds("point off the satellite's track"));
    double lamt = std::atan(((1 - sppsq * rone_es_) * std::tan(lamdp) * ca_ -
                             spp * sa_ * std::sqrt((1 + q_ * dd) * (1 - sppsq) - sppsq * u_) / std::cos(lamdp)) /
                            denom);
    sl = lamt >= 0 ? 1 : -1;
    const double scl = std::cos(lamdp) >= 0 ? 1 : -1;
    lamt -= kHalfPi * (1 - scl) * sl;
    const double lam = lamt - p22_ * lamdp;
    double phi = 0;
    if (std::fabs(sa_) < kTol) {
      if (!tolerant_asin(spp / std::sqrt(one_es_ * one_es_ + es_ * sppsq), 1.00000000000001, phi)) {
        return kxbase::Err(ProjectionError::out_of_bounds("point off the satellite's track"));
      }
    } else {
      phi = std::atan((std::tan(lamdp) * std::cos(lamt) - ca_ * std::sin(lamt)) / (one_es_ * sa_));
    }
    if (!std::isfinite(phi) || !std::isfinite(lam)) {
      return kxbase::Err(ProjectionError::out_of_bounds("point off the satellite's track"));
    }
    return XY{to_deg(wrap_pi(lam0_ + lam)), to_deg(phi)};
  }

 private:
  // One term of the Simpson integrals of the series coefficients at λ′
  // (degrees), with Simpson's weight.
  void series_term(double lam_deg, double mult) {
    const double lam = to_rad(lam_deg);
    const double sd = std::sin(lam), sdsq = sd * sd;
    const double s = p22_ * sa_ * std::cos(lam) * std::sqrt((1 + t_ * sdsq) / ((1 + w_ * sdsq) * (1 + q_ * sdsq)));
    const double d1 = 1 + q_ * sdsq;
    const double h = std::sqrt((1 + q_ * sdsq) / (1 + w_ * sdsq)) * ((1 + w_ * sdsq) / (d1 * d1) - p22_ * ca_);
    const double sq = std::sqrt(xj_ * xj_ + s * s);
    double fc = mult * (h * xj_ - s * s) / sq;
    b_ += fc;
    a2_ += fc * std::cos(lam + lam);
    a4_ += fc * std::cos(lam * 4);
    fc = mult * s * (h + xj_) / sq;
    c1_ += fc * std::cos(lam);
    c3_ += fc * std::cos(lam * 3);
  }

  double a_, es_, one_es_, rone_es_, fe_, fn_;
  double lam0_ = 0, p22_ = 0, sa_ = 0, ca_ = 0;
  double w_ = 0, q_ = 0, t_ = 0, u_ = 0, xj_ = 0, rlm_ = 0, rlm2_ = 0;
  double a2_ = 0, a4_ = 0, b_ = 0, c1_ = 0, c3_ = 0;
};

}  // namespace

ProjResult<ImplPtr> make_space_oblique_mercator_landsat(const ProjectionParams& p) {
  const double land = p.kind.shape_m, path = p.kind.shape_n;
  if (!(land >= 1 && land <= 5) || land != std::floor(land)) {
    return kxbase::Err(ProjectionError::invalid_param("lsat", "must be 1 to 5"));
  }
  if (!(path >= 1 && path <= (land <= 3 ? 251 : 233)) || path != std::floor(path)) {
    return kxbase::Err(ProjectionError::invalid_param("path", land <= 3 ? "must be 1 to 251" : "must be 1 to 233"));
  }
  return make_impl<LandsatSom>(p, static_cast<int>(land), static_cast<int>(path));
}

}  // namespace kxprojection::projections

// Transverse Mercator (ellipsoidal), also UTM and the south-orientated form.
//
// Source: C. F. F. Karney, "Transverse Mercator with an accuracy of a few
// nanometers", Journal of Geodesy 85 (2011) 475–485: Krüger's series in the
// third flattening n carried to n⁶ (eqs. 35 and 36), the conformal latitude
// of eqs. 7–9 and Newton's method of eqs. 19–21 for its inverse. The same
// series, to n⁴, are EPSG Guidance Note 7-2's formulas for method 9807.
// The series are summed by Clenshaw's recurrence over the complex angle
// ζ = ξ + iη (Karney §4; C. W. Clenshaw, "A note on the summation of
// Chebyshev series", MTAC 9 (1955) 118–120).
//
// Departure: the USGS series in A and D (Snyder, Professional Paper 1395,
// eqs. 8-9 to 8-18) drift by about a millimetre at 3° from the central
// meridian and by centimetres to metres across the wider zones EPSG defines
// (national grids and 6° Gauss–Krüger zones); their inverse does not undo
// the forward better than ~1e-8°. The Krüger series stay within nanometres
// inside 3900 km of the central meridian and round-trip to ~1e-12°. The
// record fields read are the same: a and e2 (n is derived from e2), lon0,
// lat0, the scale, false easting and northing.
//
// Further departures, for sound results: the longitude difference is
// brought into [−180°, 180°] before projecting and the inverse returns a
// longitude in [−180°, 180°]; a latitude beyond ±90° or a longitude beyond
// any number of turns a caller could mean is refused.
//
// Speed: for the earth's ellipsoids (e < 0.1) the conformal latitude is an
// odd polynomial in e·sin φ and its inverse a short sine series in χ, both
// with coefficients fixed at construction, so the per-point work is: in
// the forward one sincos for φ, one for Δλ, one atan2 and one log; in the
// inverse one sincos for ξ, one exp for η, one atan2 and one atan, the
// rest arithmetic. Flatter bodies take the exact forms with Newton's
// method per point.
#include <array>
#include <cmath>

#include "projection_lib/projections/axis_oriented.h"
#include "projection_lib/projections/projection_math.h"

namespace kxprojection::projections {

namespace {

constexpr int kOrder = 6;

// Latitudes this far beyond ±90° are taken as the pole: a value computed
// from one that was exactly ±90° (a datum shift, a degree conversion) may
// land a rounding step outside.
constexpr double kPoleSlackDeg = 1e-10;

// Below this magnitude the Taylor series of sin, cos and exp used by the
// inverse (to the 10th power) are exact to well under one unit in the last
// place: 0.05¹¹/11! ≈ 1e-22.
constexpr double kSmall = 0.05;

// e^u for |u| < kSmall, by Horner's rule on the Taylor series.
inline double small_exp(double u) {
  constexpr double c[] = {1.0,           1.0,           1.0 / 2,        1.0 / 6,
                          1.0 / 24,      1.0 / 120,     1.0 / 720,      1.0 / 5040,
                          1.0 / 40320,   1.0 / 362880,  1.0 / 3628800};
  double r = c[10];
  for (int k = 9; k >= 0; --k) r = r * u + c[k];
  return r;
}

class TransverseMercatorProj final : public ProjectionImpl {
 public:
  explicit TransverseMercatorProj(const ProjectionParams& p)
      : e2_(p.ellipsoid.e2),
        e2m_(1 - p.ellipsoid.e2),
        e_(std::sqrt(p.ellipsoid.e2)),
        lon0_deg_(p.lon0),
        lon0_(to_rad(p.lon0)),
        fe_(p.false_easting),
        fn_(p.false_northing) {
    // Third flattening n = f / (2 − f), written through e2 so that only the
    // stored e2 is read: with s = √(1 − e2), f = 1 − s and n = (1 − s)/(1 + s).
    const double s = std::sqrt(e2m_);
    const double n = (1 - s) / (1 + s);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    // Rectifying radius (Karney eq. 14), scaled once by k0.
    const double big_a = p.ellipsoid.a / (1 + n) * (1 + n2 / 4 + n4 / 64 + n6 / 256);
    k0a_ = p.scale * big_a;
    alpha_ = {n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180 - 127 * n5 / 288 +
                  7891 * n6 / 37800,
              13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440 + 281 * n5 / 630 -
                  1983433 * n6 / 1935360,
              61 * n3 / 240 - 103 * n4 / 140 + 15061 * n5 / 26880 + 167603 * n6 / 181440,
              49561 * n4 / 161280 - 179 * n5 / 168 + 6601661 * n6 / 7257600,
              34729 * n5 / 80640 - 3418889 * n6 / 1995840,
              212378941 * n6 / 319334400};
    beta_ = {n / 2 - 2 * n2 / 3 + 37 * n3 / 96 - n4 / 360 - 81 * n5 / 512 + 96199 * n6 / 604800,
             n2 / 48 + n3 / 15 - 437 * n4 / 1440 + 46 * n5 / 105 - 1118711 * n6 / 3870720,
             17 * n3 / 480 - 37 * n4 / 840 - 209 * n5 / 4480 + 5569 * n6 / 90720,
             4397 * n4 / 161280 - 11 * n5 / 504 - 830251 * n6 / 7257600,
             4583 * n5 / 161280 - 108847 * n6 / 3991680,
             20648693 * n6 / 638668800};
    const double e4 = e2_ * e2_, e6 = e4 * e2_, e8 = e4 * e4;
    chi_ = {e2_ / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360,
            7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520,
            7 * e6 / 120 + 81 * e8 / 1120,
            4279 * e8 / 161280};
    use_poly_ = e_ < 0.1;
    if (use_poly_ && e_ > 0) compose_conformal();
    if (use_poly_) fourier_latitude();
    // Northing of the natural origin on the central meridian.
    const double phi0 = to_rad(p.lat0);
    y0_ = k0a_ * xi_eta(std::sin(phi0), std::cos(phi0), 1.0, 0.0)[0];
  }

  ProjResult<XY> forward(double lon, double lat) const override {
    if (geo_out_of_range(lon, lat)) return geo_range_error();
    if (!(std::fabs(lat) <= 90 + kPoleSlackDeg)) return latitude_range_error();
    const double phi = to_rad(std::clamp(lat, -90.0, 90.0));
    const double lam = wrap_pi(to_rad(lon) - lon0_);
    const auto xe = xi_eta(std::sin(phi), std::cos(phi), std::cos(lam), std::sin(lam));
    return XY{fe_ + k0a_ * xe[1], fn_ + k0a_ * xe[0] - y0_};
  }

  ProjResult<XY> inverse(double x, double y) const override {
    const double xi = (y - fn_ + y0_) / k0a_;
    const double eta = (x - fe_) / k0a_;
    // sin 2ζ and cos 2ζ of ζ = ξ + iη, from sin ξ, cos ξ and e^η.
    const double sx = std::sin(xi), cx = std::cos(xi);
    const double ee = std::exp(eta), ee_inv = 1 / ee;
    const double ee2 = ee * ee, ee2_inv = ee_inv * ee_inv;
    const double s2 = 2 * sx * cx, c2 = (cx - sx) * (cx + sx);
    const double sh2 = (ee2 - ee2_inv) / 2, ch2 = (ee2 + ee2_inv) / 2;
    const auto d = clenshaw(beta_, s2, c2, sh2, ch2);
    // ζ' = ζ − d. Inside any zone d is below a few thousandths, and sin ξ',
    // cos ξ' and e^η' follow from the values above by the angle-sum rules
    // with short Taylor series of the small d; far out the calls are made.
    double sxi, cxi, eeta;
    if (std::fabs(d[0]) < kSmall && std::fabs(d[1]) < kSmall) {
      const double u = d[0], u2 = u * u;
      // Written with reciprocals: a division by a constant is not turned
      // into a multiplication without fast-math.
      const double su = u * (1 - u2 * (1.0 / 6) * (1 - u2 * (1.0 / 20) * (1 - u2 * (1.0 / 42) *
                                                                          (1 - u2 * (1.0 / 72)))));
      const double cu = 1 - u2 * 0.5 * (1 - u2 * (1.0 / 12) * (1 - u2 * (1.0 / 30) *
                                                               (1 - u2 * (1.0 / 56) * (1 - u2 * (1.0 / 90)))));
      sxi = sx * cu - cx * su;
      cxi = cx * cu + sx * su;
      eeta = ee * small_exp(-d[1]);
    } else {
      sxi = std::sin(xi - d[0]);
      cxi = std::cos(xi - d[0]);
      eeta = std::exp(eta - d[1]);
    }
    const double sh = (eeta - 1 / eeta) / 2;
    const double lam = std::atan2(sh, cxi);
    const double tau1 = sxi / std::sqrt(sh * sh + cxi * cxi);
    const double phi = use_poly_ ? latitude_of_conformal(tau1) : std::atan(tau_from_conformal(tau1));
    // Adding in degrees keeps the central meridian exact.
    return XY{wrap_180(lon0_deg_ + to_deg(lam)), to_deg(phi)};
  }

 private:
  // sin φ · cosh q − sinh q with q = e·atanh(e·sin φ): cos φ times τ', the
  // tangent of the conformal latitude (Karney eqs. 7–9, where σ = sinh q).
  // For the earth's eccentricities (e below 0.1) it is the odd polynomial
  // in x = e·sin φ whose coefficients the constructor composed; nine terms
  // leave a relative error below x¹⁸ < 1e-18, and Estrin's scheme keeps
  // the chain of dependent multiplications short.
  double conformal_num(double sinphi) const {
    if (!use_poly_) {
      const double q = e_ * std::atanh(e_ * sinphi);
      return sinphi * std::cosh(q) - std::sinh(q);
    }
    if (e_ == 0) return sinphi;
    const double x = e_ * sinphi, z = x * x, z2 = z * z, z4 = z2 * z2;
    const auto& c = conf_;
    const double p01 = c[0] + c[1] * z, p23 = c[2] + c[3] * z;
    const double p45 = c[4] + c[5] * z, p67 = c[6] + c[7] * z;
    const double p0123 = p01 + p23 * z2, p4567 = p45 + p67 * z2;
    return x * (p0123 + (p4567 + c[8] * z4) * z4);
  }

  // The coefficients of conformal_num in powers of x², from the Taylor
  // series of atanh, sinh and cosh composed as truncated polynomials.
  void compose_conformal() {
    constexpr int kDeg = 19;
    using Poly = std::array<double, kDeg + 1>;
    auto mul = [](const Poly& a, const Poly& b) {
      Poly r{};
      for (int i = 0; i <= kDeg; ++i)
        for (int j = 0; i + j <= kDeg; ++j) r[i + j] += a[i] * b[j];
      return r;
    };
    Poly q{};
    for (int k = 1; k <= kDeg; k += 2) q[k] = e_ / k;  // e·atanh x
    Poly pw{}, ch{}, sh{};
    pw[0] = 1;
    double fact = 1;
    for (int j = 0; j <= kDeg; ++j) {
      if (j > 0) fact *= j;
      Poly& dst = j % 2 == 0 ? ch : sh;
      for (int i = 0; i <= kDeg; ++i) dst[i] += pw[i] / fact;
      pw = mul(pw, q);
    }
    // (x/e)·cosh q − sinh q = Σ (ch[2k]/e − sh[2k+1]) x^(2k+1).
    for (int k = 0; k < 9; ++k) conf_[k] = ch[2 * k] / e_ - sh[2 * k + 1];
  }

  // τ' = tan of the conformal latitude for τ = tan φ (Karney eqs. 7–9).
  double conformal_tau(double tau) const {
    const double root = std::sqrt(1 + tau * tau);
    return root * conformal_num(tau / root);
  }

  // φ − χ as a function of the conformal latitude χ is odd with period π,
  // Σ d_k sin 2kχ. Its coefficients are found once, at construction, by the
  // discrete sine transform of 31 exact values (Newton's method below) over
  // a half period; the transform is exact for the series' first 31 terms
  // and the terms fall by a factor of about e²/2 each, so the first six
  // leave an error of about 1e-18 rad on WGS 84 and below 1e-16 rad for
  // any e < 0.1, where this path is taken.
  void fourier_latitude() {
    constexpr int kM = 32;
    std::array<double, kM> f{};
    for (int j = 1; j < kM; ++j) {
      const double chi = j * kPi / (2 * kM);
      f[j] = std::atan(tau_from_conformal(std::tan(chi))) - chi;
    }
    for (int k = 1; k <= kOrder; ++k) {
      double sum = 0;
      for (int j = 1; j < kM; ++j) sum += f[j] * std::sin(k * j * kPi / kM);
      dchi_[k - 1] = 2 * sum / kM;
    }
  }

  // The latitude of τ' = tan χ: χ plus the sine series above, summed by
  // Clenshaw's recurrence from sin 2χ and cos 2χ, which follow from τ'
  // without a call. Beyond 1e150 τ'² would overflow: that is the pole.
  double latitude_of_conformal(double tau1) const {
    if (!(std::fabs(tau1) < 1e150)) return std::isnan(tau1) ? tau1 : std::copysign(kHalfPi, tau1);
    const double w = 1 / (1 + tau1 * tau1);
    const double s2 = 2 * tau1 * w, c2 = (1 - tau1 * tau1) * w;
    double b1 = 0, b2 = 0;
    for (int j = kOrder - 1; j >= 0; --j) {
      const double b = dchi_[j] + 2 * c2 * b1 - b2;
      b2 = b1;
      b1 = b;
    }
    return std::atan(tau1) + b1 * s2;
  }

  // Inverse of conformal_tau by Newton's method (Karney eqs. 19–21). The
  // start is the latitude of Snyder's series in e² for φ − χ (Map
  // Projections — A Working Manual, eq. 3-5, to e⁸), already within about
  // 1e-11 rad; Newton's convergence is quadratic, so once a step is below
  // √ε/10 the next one would be below ε and the loop stops. For the earth's
  // ellipsoids that is after the first step. The cap keeps the loop bounded
  // for any input.
  double tau_from_conformal(double tau1) const {
    if (!std::isfinite(tau1)) return tau1;
    constexpr double kTol = 1.4901161193847656e-8 / 10;  // √ε / 10
    // sin 2χ and cos 2χ from τ' = tan χ, Clenshaw's sum of the series, and
    // τ = tan(χ + δ) by the angle-sum rule with tan δ from its Taylor
    // series (δ is below 0.004).
    const double w = 1 / (1 + tau1 * tau1);
    const double s2 = 2 * tau1 * w, c2 = (1 - tau1 * tau1) * w;
    double b1 = 0, b2 = 0;
    for (int j = 3; j >= 0; --j) {
      const double b = chi_[j] + 2 * c2 * b1 - b2;
      b2 = b1;
      b1 = b;
    }
    const double delta = b1 * s2, d2 = delta * delta;
    const double td = delta * (1 + d2 * (1.0 / 3 + d2 * (2.0 / 15 + d2 * (17.0 / 315))));
    double tau = (tau1 + td) / (1 - tau1 * td);
    for (int i = 0; i < 8; ++i) {
      const double root = std::sqrt(1 + tau * tau);
      const double t1 = root * conformal_num(tau / root);
      const double dtau = (tau1 - t1) * (1 + e2m_ * tau * tau) /
                          (e2m_ * root * std::sqrt(1 + t1 * t1));
      tau += dtau;
      if (!(std::fabs(dtau) >= kTol * std::max(1.0, std::fabs(tau)))) break;
    }
    return tau;
  }

  // Σ c_j sin 2jζ over j = 1..6 for the complex ζ whose sin 2ζ and cos 2ζ
  // are given as s2 cosh + i c2 sinh and c2 cosh − i s2 sinh (real parts
  // sin 2ξ, cos 2ξ; hyperbolic parts sinh 2η, cosh 2η). Clenshaw's
  // recurrence b_j = c_j + 2 cos 2ζ · b_{j+1} − b_{j+2} gives the sum as
  // sin 2ζ · b_1, with complex products written out.
  static std::array<double, 2> clenshaw(const std::array<double, kOrder>& c, double s2, double c2,
                                        double sh2, double ch2) {
    const double ar = 2 * c2 * ch2, ai = -2 * s2 * sh2;  // 2 cos 2ζ
    double y1r = 0, y1i = 0, y2r = 0, y2i = 0;
    for (int j = kOrder - 1; j >= 0; --j) {
      const double yr = ar * y1r - ai * y1i - y2r + c[j];
      const double yi = ar * y1i + ai * y1r - y2i;
      y2r = y1r;
      y2i = y1i;
      y1r = yr;
      y1i = yi;
    }
    const double sr = s2 * ch2, si = c2 * sh2;  // sin 2ζ
    return {sr * y1r - si * y1i, sr * y1i + si * y1r};
  }

  // (ξ, η) of Krüger's series for sin φ, cos φ, cos Δλ and sin Δλ.
  std::array<double, 2> xi_eta(double sphi, double cphi, double clam, double slam) const {
    const double tau1 = conformal_num(sphi) / cphi;
    // ξ' = atan2(τ', cos Δλ) and η' = asinh(sin Δλ / √(τ'² + cos² Δλ)):
    // with d² = τ'² + cos² Δλ and t = √(1 + τ'²), sinh η' = sin Δλ / d and
    // cosh η' = t / d, and the double angles follow without more calls.
    const double d2 = tau1 * tau1 + clam * clam;
    const double t = std::sqrt(1 + tau1 * tau1);
    const double xi1 = std::atan2(tau1, clam);
    const double inv = 1 / d2;
    const double eta1 = std::copysign(std::log((std::fabs(slam) + t) * std::sqrt(inv)), slam);
    const double s2 = 2 * tau1 * clam * inv, c2 = (clam * clam - tau1 * tau1) * inv;
    const double sh2 = 2 * slam * t * inv, ch2 = (t * t + slam * slam) * inv;
    const auto d = clenshaw(alpha_, s2, c2, sh2, ch2);
    return {xi1 + d[0], eta1 + d[1]};
  }

  double e2_, e2m_, e_, lon0_deg_, lon0_, fe_, fn_;
  double k0a_ = 0, y0_ = 0;
  std::array<double, kOrder> alpha_{}, beta_{};
  std::array<double, 9> conf_{};  // conformal_num in powers of x²
  bool use_poly_ = true;
  std::array<double, kOrder> dchi_{};  // φ − χ = Σ dchi_[k−1] sin 2kχ
  std::array<double, 4> chi_{};  // Snyder's coefficients of sin 2χ … sin 8χ
};

}  // namespace

ProjResult<ImplPtr> make_transverse_mercator(const ProjectionParams& p) {
  return make_impl<TransverseMercatorProj>(p);
}

ProjResult<ImplPtr> make_transverse_mercator_south(const ProjectionParams& p) {
  return make_axis_oriented(std::make_unique<const TransverseMercatorProj>(p), p.false_easting,
                            p.false_northing, true, true);
}

}  // namespace kxprojection::projections

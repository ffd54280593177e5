// Van der Grinten I to IV (spherical).
//
// Sources: J. P. Snyder, Map Projections — A Working Manual, USGS
// Professional Paper 1395 (1987), eqs. 29-1 to 29-8 (I, forward) and 29-9
// to 29-18 (I, inverse); J. P. Snyder and P. M. Voxland, An Album of Map
// Projections, USGS Professional Paper 1453 (1989), pp. 239-241 (II, III
// and IV).
//
// Departures:
// - I, forward: Snyder's closed form subtracts numbers of size A = ½|π/λ −
//   λ/π| and 1/θ, which grow without bound towards the central meridian and
//   the equator; 1e-6° off the meridian it loses every digit (998 m off at
//   0.01°, 0.01°). The point is computed instead as the intersection of its
//   two circles written with their curvatures, which stay bounded: in units
//   of πR the meridian is 2X + a(X² + Y² − 1) = 0 with a = 1/A, and the
//   parallel k(X² + Y² − t²) = Y − t with t = tan(θ/2), k = t²/(1 + t³),
//   where θ = asin|2φ/π|. The parallel meets the bounding circle at
//   Y_b = t/(1 − t + t²), and eliminating gives
//     X = a W / (D + √(D² + (a² + 4k²) W)),  Y = Y_b − 2k W / (D + √…)
//   with W = 1 − Y_b², D = 1 − 2k Y_b (≥ 0); beyond |λ| = π/2 the same
//   with a = 1/A divided out. The values equal eqs. 29-1 to 29-8 wherever
//   those keep their digits.
// - I, inverse: eqs. 29-9 to 29-18, then Newton steps on the forward, which
//   take the closed form's rounding near the axes down to 1e-13.
// - II: the reference formula takes √(1 − X(X + 2A) + 1e-10) for the height
//   on the meridian circle; the constant lifts the equator by up to 200 m.
//   Here the same point comes from the simplified closed form below, and
//   the equator stays at y = 0.
// - IV: near the origin, see VanDerGrintenIV.
// - II, III and IV have no inverse in the sources: III's is solved in
//   closed form from its two circles, IV's from its meridian circle in
//   closed form and its parallel by bisection, II's by Newton's method on
//   the forward.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr double kTol = 1e-10;

auto outside_disk() {
  return kxbase::Err(ProjectionError::out_of_bounds("point outside Van der Grinten valid world disk"));
}

// The longitude whose meridian circle has the parameter A = ½(π/λ − λ/π),
// λ ≥ 0: the root of λ² + 2πAλ − π² = 0.
double lambda_of_a(double a) {
  const double s = std::sqrt(a * a + 1);
  return a >= 0 ? kPi / (a + s) : kPi * (s - a);
}

struct VanDerGrinten {
  static constexpr bool kWrap = true;
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double al = std::fabs(lam);
    const double s = std::min(2 * std::fabs(phi) / kPi, 1.0);
    const double t = s / (1 + std::sqrt((1 - s) * (1 + s)));  // tan(θ/2)
    if (t >= 1) return XY{0.0, std::copysign(kPi, phi)};
    const double yb = t / (1 - t + t * t);
    const double k = t * t / (1 + t * t * t);
    const double w = (1 - yb) * (1 + yb);
    const double d = 1 - 2 * k * yb;
    double x, y;
    if (al <= kHalfPi) {
      const double a = 2 * kPi * al / ((kPi - al) * (kPi + al));
      const double q = d + std::sqrt(d * d + (a * a + 4 * k * k) * w);
      x = a * w / q;
      y = yb - 2 * k * w / q;
    } else {
      const double a = (kPi - al) * (kPi + al) / (2 * kPi * al);
      const double q = d * a + std::sqrt(d * d * a * a + (1 + 4 * k * k * a * a) * w);
      x = w / q;
      y = yb - 2 * k * a * x;
    }
    return XY{std::copysign(kPi * x, lam), std::copysign(kPi * y, phi)};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    if (std::hypot(x, y) > kPi * (1 + 1e-12)) return outside_disk();
    const double xx = x / kPi, yy = y / kPi, ay = std::fabs(yy);
    const double r2 = xx * xx + yy * yy;
    // Snyder 29-9 to 29-18.
    double phi;
    if (ay < 1e-15) {
      phi = 0;
    } else {
      const double c1 = -ay * (1 + r2);
      const double c2 = c1 - 2 * yy * yy + xx * xx;
      const double c3 = -2 * c1 + 1 + 2 * yy * yy + r2 * r2;
      const double dd = yy * yy / c3 + (2 * c2 * c2 * c2 / (c3 * c3 * c3) - 9 * c1 * c2 / (c3 * c3)) / 27;
      const double a1 = (c1 - c2 * c2 / (3 * c3)) / c3;
      const double m1 = 2 * std::sqrt(std::max(0.0, -a1 / 3));
      const double th1 = m1 > 0 ? acos_clamped(3 * dd / (a1 * m1)) / 3 : 0.0;
      phi = std::copysign(std::min(kHalfPi, kPi * std::fabs(-m1 * std::cos(th1 + kPi / 3) - c2 / (3 * c3))), yy);
    }
    double lam = 0;
    if (std::fabs(xx) > 1e-15) {
      const double g = std::sqrt(std::max(0.0, 1 + 2 * (xx * xx - yy * yy) + r2 * r2));
      lam = kPi * (r2 - 1 + g) / (2 * xx);
      // Where r2 − 1 + g cancels (near the central meridian), its equal
      // 4X² / (1 − r2 + g) (the two roots' product) keeps the digits.
      if (r2 < 1) lam = kPi * 2 * xx / (1 - r2 + g);
      lam = std::clamp(lam, -kPi, kPi);
    }
    KX_ASSIGN_OR_RETURN(const XY p, normalized_forward(lam, phi));
    if (std::fabs(p.x - x) < 1e-13 && std::fabs(p.y - y) < 1e-13) return XY{lam, phi};
    auto refined = newton_inverse(normalized_forward, x, y, lam, phi, 20);
    if (refined.ok()) return refined;
    // The closed form alone where Newton's Jacobian degenerates (the poles
    // and the bounding circle), if it lands on the point.
    if (std::fabs(p.x - x) < 1e-9 && std::fabs(p.y - y) < 1e-9) return XY{lam, phi};
    return refined;
  }
};

// II: the meridians of I; the parallels are the circles through the
// points of the bounding circle and the central meridian that make the
// parallels cross the meridians at right angles.
struct VanDerGrintenII {
  static constexpr bool kWrap = true;
  // The Album's X = (c √(1 + A²) − A c²)/(1 + A² s²) and Y = √(1 − X² − 2AX)
  // (s = sin θ, c = cos θ) simplify to X = c/(S + A c), Y = s S/(S + A c)
  // with S = √(1 + A²), which keep their digits where Y's root cancels
  // near the equator and X's difference near the central meridian. With
  // r = A/S and 1/S, taken from 1/A near the central meridian:
  // X = c (1/S)/(1 + r c), Y = s/(1 + r c).
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double s = std::min(std::fabs(2 * phi / kPi), 1.0);
    const double c = std::sqrt((1 - s) * (1 + s));
    const double al = std::fabs(lam);
    double r, inv_s;
    if (al <= kHalfPi) {
      const double a = 2 * kPi * al / ((kPi - al) * (kPi + al));  // 1/A
      r = 1 / std::sqrt(1 + a * a);
      inv_s = a * r;
    } else {
      const double a = 0.5 * (kPi - al) * (kPi + al) / (kPi * al);  // A
      inv_s = 1 / std::sqrt(1 + a * a);
      r = a * inv_s;
    }
    const double den = 1 + r * c;
    return XY{std::copysign(kPi * c * inv_s / den, lam), std::copysign(kPi * s / den, phi)};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    if (std::hypot(x, y) > kPi * (1 + 1e-12)) return outside_disk();
    const double xx = std::fabs(x) / kPi, yy = std::fabs(y) / kPi;
    // The meridian circle through the point gives λ at once; the latitude
    // starts from the central meridian's closed form.
    double lam = 0;
    if (xx > 1e-15) lam = lambda_of_a((1 - xx * xx - yy * yy) / (2 * xx));
    const double th = 2 * std::atan(yy);
    const double phi = kHalfPi * std::sin(th);
    KX_ASSIGN_OR_RETURN(const XY ll, newton_inverse(normalized_forward, std::fabs(x), std::fabs(y),
                                                    std::min(lam, kPi), std::min(phi, kHalfPi - 1e-9), 60));
    return XY{std::copysign(ll.x, x), std::copysign(ll.y, y)};
  }
};

// III: straight parallels at y = πR tan(θ/2) and the meridians of I.
struct VanDerGrintenIII {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double s = std::min(std::fabs(2 * phi / kPi), 1.0);
    const double t = s / (1 + std::sqrt((1 - s) * (1 + s)));
    if (std::fabs(lam) < kTol) return XY{0.0, std::copysign(kPi * t, phi)};
    const double al = std::fabs(lam);
    // √(A² + 1 − t²) − A = (1 − t²)/(√(A² + 1 − t²) + A), with 1/A near the
    // central meridian (no cancellation) and 0 at the poles.
    const double w = (1 - t) * (1 + t);
    double x1 = 0;
    if (w > 0 && al <= kHalfPi) {
      const double a = 2 * kPi * al / ((kPi - al) * (kPi + al));  // 1/A
      x1 = w * a / (std::sqrt(1 + a * a * w) + 1);
    } else if (w > 0) {
      const double a = 0.5 * (kPi - al) * (kPi + al) / (kPi * al);
      x1 = w / (std::sqrt(a * a + w) + a);
    }
    return XY{std::copysign(kPi * x1, lam), std::copysign(kPi * t, phi)};
  }
  ProjResult<XY> inv(double x, double y) const {
    const double t = std::fabs(y) / kPi, xx = std::fabs(x) / kPi;
    if (!(t <= 1 + 1e-12)) return outside_disk();
    const double tc = std::min(t, 1.0);
    const double phi = kHalfPi * std::sin(2 * std::atan(tc));
    double lam = 0;
    if (xx > 1e-15) {
      // A < 0 puts the meridian beyond λ = π.
      const double a = ((1 - tc) * (1 + tc) - xx * xx) / (2 * xx);
      if (lambda_of_a(a) > kPi * (1 + 1e-12)) return outside_disk();
      lam = std::min(lambda_of_a(a), kPi);
    }
    return XY{std::copysign(lam, x), std::copysign(phi, y)};
  }
};

// IV: the "apple-shaped" form. In units of π/2 its meridian λ is the circle
// through the poles (0, ±1) and (L, 0), L = 2λ/π, and its parallel φ the
// circle through (0, B), B = 2|φ|/π, with its centre at (0, B + C), radius
// C — the Album's C = (B(8 − B(2 + B²)) − 5)/(2B²(B − 1)), its D the
// meridian's ±|L − 1/L|. The Album's closed form for their intersection
// loses every digit near the origin (3.9 km off at 0.001°, 0.001°; no point
// at all 1e-6° from the equator in the reference); here the intersection
// is taken as for Van der Grinten I, with the curvatures
//   meridian: 2X + a(X² + Y² − 1) = 0,  a = 2L/(1 − L²),
//   parallel: k(X² + Y² − B²) = Y − B,  k = 1/(2(B + C)) = B²/(B³ − B² − 3B + 5),
// which stay bounded. The parallel meets the unit circle at
// Y_b = B + k(1 − B²), and the values equal the Album's wherever it keeps
// its digits.
struct VanDerGrintenIV {
  static constexpr bool kWrap = true;
  static ProjResult<XY> normalized_forward(double lam, double phi) {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double b = std::min(std::fabs(2 * phi / kPi), 1.0);
    const double l = std::fabs(2 * lam / kPi);
    if (b >= 1) return XY{0.0, phi};
    const double k = b * b / (5 + b * (-3 + b * (-1 + b)));
    const double yb = b + k * (1 - b) * (1 + b);
    const double w = (1 - yb) * (1 + yb);
    const double d = 1 - 2 * k * yb;
    double x, y;
    if (l <= 0.5) {
      const double a = 2 * l / ((1 - l) * (1 + l));
      const double q = d + std::sqrt(d * d + (a * a + 4 * k * k) * w);
      x = a * w / q;
      y = yb - 2 * k * w / q;
    } else {
      const double a = (1 - l) * (1 + l) / (2 * l);
      const double q = d * a + std::sqrt(d * d * a * a + (1 + 4 * k * k * a * a) * w);
      x = w / q;
      y = yb - 2 * k * a * x;
    }
    return XY{std::copysign(kHalfPi * x, lam), std::copysign(kHalfPi * y, phi)};
  }
  ProjResult<XY> fwd(double lam, double phi) const { return normalized_forward(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    // In units of π/2 the point's meridian circle X² + Y² − DX − 1 = 0 gives
    // D and so L (D = L − 1/L); its parallel is the root in B ∈ [0, 1] of
    // g(B) = k(B)(X² + Y² − B²) − (Y − B), with g(0) = −Y ≤ 0 and
    // g(1) = (X² + (Y − 1)²)/2 ≥ 0, found by bisection.
    const double xx = std::fabs(x) / kHalfPi, yy = std::fabs(y) / kHalfPi;
    const auto outside = [] {
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the Van der Grinten IV outline"));
    };
    if (!(xx <= 2 * (1 + 1e-12) && yy <= 1.25 * (1 + 1e-12))) return outside();
    double l = 0;
    if (xx > 1e-15) {
      const double d = (xx * xx + yy * yy - 1) / xx;
      const double r = std::sqrt(d * d + 4);
      l = d >= 0 ? (d + r) / 2 : 2 / (r - d);
      if (l > 2 * (1 + 1e-6)) return outside();  // near the poles L comes from a tiny X
      l = std::min(l, 2.0);
    }
    const double r2 = xx * xx + yy * yy;
    double lo = 0, hi = 1;
    for (int i = 0; i < 200 && hi - lo > 1e-17; ++i) {
      const double bm = 0.5 * (lo + hi);
      const double k = bm * bm / (5 + bm * (-3 + bm * (-1 + bm)));
      (k * (r2 - bm * bm) - (yy - bm) < 0 ? lo : hi) = bm;
    }
    const double lam = std::copysign(l * kHalfPi, x), phi = std::copysign(0.5 * (lo + hi) * kHalfPi, y);
    KX_ASSIGN_OR_RETURN(const XY p, normalized_forward(lam, phi));
    if (!(std::fabs(p.x - x) < 1e-9 && std::fabs(p.y - y) < 1e-9)) return outside();
    return XY{lam, phi};
  }
};

}  // namespace

ProjResult<ImplPtr> make_van_der_grinten(const ProjectionParams& p) { return make_world<VanDerGrinten>(p); }
ProjResult<ImplPtr> make_van_der_grinten_ii(const ProjectionParams& p) { return make_world<VanDerGrintenII>(p); }
ProjResult<ImplPtr> make_van_der_grinten_iii(const ProjectionParams& p) { return make_world<VanDerGrintenIII>(p); }
ProjResult<ImplPtr> make_van_der_grinten_iv(const ProjectionParams& p) { return make_world<VanDerGrintenIV>(p); }

}  // namespace kxprojection::projections

// Conformal maps of the sphere onto squares (spherical): Guyou, the Peirce
// quincuncial, Adams' hemisphere in a square and his world in a square I
// and II.
//
// Sources: L. P. Lee, "Some conformal projections based on elliptic
// functions", Geographical Review 55 (1965) 563-580; J. P. Snyder,
// Flattening the Earth (1993), the square conformal maps of Peirce, Guyou
// and Adams; B. C. Carlson, "Numerical computation of real or complex
// elliptic integrals", Numerical Algorithms 10 (1995) 13-26 (R_F);
// M. Abramowitz and I. A. Stegun, Handbook of Mathematical Functions (1964),
// 16.4 (the Jacobi functions by the arithmetic-geometric mean) and 16.21.3
// (cn of a complex argument).
//
// A hemisphere is drawn stereographically onto the unit disc (w) and the
// disc conformally onto a square by the Schwarz-Christoffel integral
//   D(w) = 2 ∫₀ʷ dt / √(1 − t⁴) = 2 w R_F((1 − w)(1 + w), (1 − iw)(1 + iw), 1),
// a square standing on its corners ±√2 K, ±i√2 K, K = K(1/√2) = 1.8540746...
// Its inverse is w = cn(K − D/√2 | 1/2). S(w) = e^{iπ/4} D(e^{−iπ/4} w) is the
// same square standing on its side, corners K(±1 ± i).
//   adams_hemi  D of the hemisphere about (0, 0): the poles and the points
//               (±90°, 0) at the corners; |λ| > 90° is off the map.
//   guyou       S of the same hemisphere: the poles in the middle of the top
//               and bottom sides.
//   adams_ws2,  D and S of the point halved in Mercator's coordinates
//   adams_ws1   (λ/2, ψ/2), which folds the whole sphere conformally into
//               the hemisphere |λ| ≤ 90° (the 180th meridian onto its edge).
//   peirce_q    S of the northern hemisphere about the pole (λ = 0 below it);
//               a southern point is the reflection of its mirror (λ, −φ) in
//               the side of the equator's square that its meridian ends on
//               (Schwarz's reflection): the sphere fills the square of
//               corners (±2K, 0), (0, ±2K). The layouts of PROJ's +shape turn
//               that square (square), keep one hemisphere (nhemisphere; and
//               shemisphere, the southern drawn as its mirror, as PROJ draws
//               it), or put the southern hemisphere's square beside
//               (horizontal) or above (vertical) the northern one, scrolled
//               by a fraction of the period 4K across (scrollx, scrolly).
// R_F and the Jacobi functions converge to rounding, so the maps are exact
// to double precision (PROJ evaluates the integral by a series good to
// about 1e-7 of the radius). The inverses are closed: cn, then the
// stereographic and the halving undone.
#include <complex>

#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

using Complex = std::complex<double>;

// K(1/√2) = Γ(1/4)² / (4 √π).
constexpr double kK = 1.8540746773013719;
constexpr double kSqrt2 = 1.4142135623730951;
// How far beyond the outline a position still counts as on it (a fraction
// of the radius).
constexpr double kEdge = 1e-12;

auto outside() { return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline")); }

// Carlson's symmetric integral R_F(x, y, z) for complex arguments off the
// negative real axis, at most one of them zero (Carlson 1995, algorithm 1;
// relative error below 1e-15 when the loop stops).
Complex carlson_rf(Complex x, Complex y, Complex z) {
  const Complex a0 = (x + y + z) / 3.0;
  // (3r)^(−1/6) for r = 2.2e-16.
  const double q = 340.0 * std::max({std::abs(a0 - x), std::abs(a0 - y), std::abs(a0 - z)});
  Complex a = a0;
  double scale = 1;  // 4^−m
  for (int m = 0; m < 60 && !(scale * q < std::abs(a)); ++m) {
    const Complex sx = std::sqrt(x), sy = std::sqrt(y), sz = std::sqrt(z);
    const Complex lambda = sx * sy + sx * sz + sy * sz;
    a = (a + lambda) / 4.0;
    x = (x + lambda) / 4.0;
    y = (y + lambda) / 4.0;
    z = (z + lambda) / 4.0;
    scale /= 4;
  }
  // X = (A₀ − x₀)/(4^m A) = 1 − x_m/A, likewise Y.
  const Complex dx = (a - x) / a, dy = (a - y) / a;
  const Complex dz = -(dx + dy);
  const Complex e2 = dx * dy - dz * dz, e3 = dx * dy * dz;
  return (1.0 - e2 / 10.0 + e3 / 14.0 + e2 * e2 / 24.0 - 3.0 * e2 * e3 / 44.0) / std::sqrt(a);
}

// Rounding may put a point of the closed disc a hair outside it, where the
// arguments of R_F would cross onto its cut: their real parts are ≥ 0 on
// the disc.
Complex nonnegative_real(Complex v) { return {std::max(0.0, v.real()), v.imag()}; }

// D(w) for |w| ≤ 1 (rounding aside).
Complex diamond_of(Complex w) {
  const Complex iw(-w.imag(), w.real());
  return 2.0 * w *
         carlson_rf(nonnegative_real((1.0 - w) * (1.0 + w)), nonnegative_real((1.0 - iw) * (1.0 + iw)), 1.0);
}

const Complex kEighthTurn(kSqrt2 / 2, kSqrt2 / 2);

// S(w) = e^{iπ/4} D(e^{−iπ/4} w).
Complex square_of(Complex w) { return kEighthTurn * diamond_of(w * std::conj(kEighthTurn)); }

// sn, cn and dn of a real argument for the parameter m = k² = 1/2 by the
// arithmetic-geometric mean (Abramowitz and Stegun 16.4).
struct Jacobi {
  double sn, cn, dn;
};

Jacobi jacobi_half(double u) {
  constexpr int kMax = 12;
  double a[kMax + 1], c[kMax + 1];
  a[0] = 1;
  c[0] = kSqrt2 / 2;  // √m
  double b = kSqrt2 / 2;  // √(1 − m)
  int n = 0;
  while (n < kMax && std::fabs(c[n]) > 1e-17 * a[n]) {
    a[n + 1] = (a[n] + b) / 2;
    c[n + 1] = (a[n] - b) / 2;
    b = std::sqrt(a[n] * b);
    ++n;
  }
  double phi = std::ldexp(a[n] * u, n);
  for (int i = n; i > 0; --i) phi = (phi + std::asin(c[i] / a[i] * std::sin(phi))) / 2;
  const double sn = std::sin(phi);
  // dn = √(1 − m sn²) ≥ 1/√2: no cancellation for m = 1/2.
  return {sn, std::cos(phi), std::sqrt(1 - sn * sn / 2)};
}

// cn(u + iv | 1/2); the complementary parameter is 1/2 too (A&S 16.21.3).
Complex cn_half(Complex z) {
  const Jacobi r = jacobi_half(z.real()), i = jacobi_half(z.imag());
  const double den = i.cn * i.cn + r.sn * r.sn * i.sn * i.sn / 2;
  return Complex(r.cn * i.cn, -r.sn * r.dn * i.sn * i.dn) / den;
}

// The inverses of D and S on their squares.
Complex disc_of_diamond(Complex d) { return cn_half(kK - d / kSqrt2); }
Complex disc_of_square(Complex s) { return kEighthTurn * disc_of_diamond(s * std::conj(kEighthTurn)); }

bool in_diamond(Complex d, double half_diagonal) {
  return std::fabs(d.real()) + std::fabs(d.imag()) <= half_diagonal * (1 + kEdge);
}
bool in_square(Complex s, double half_side) {
  return std::fabs(s.real()) <= half_side * (1 + kEdge) && std::fabs(s.imag()) <= half_side * (1 + kEdge);
}

// The stereographic position of (λ, φ), |λ| ≤ π/2, about (0, 0): x east, y
// north; the hemisphere fills the unit disc. A latitude of ±90° is the pole
// itself (its cosine is 6e-17, not 0, in doubles).
Complex equatorial_disc(double lam, double phi) {
  const double cosphi = std::fabs(phi) >= kHalfPi ? 0.0 : std::cos(phi);
  const Complex w(cosphi * std::sin(lam), std::sin(phi));
  const Complex out = w / (1 + cosphi * std::cos(lam));
  // |λ| a rounding step past 90° lands a hair outside the disc.
  const double r = std::abs(out);
  return r > 1 ? out / r : out;
}

XY from_equatorial_disc(Complex w) {
  const double r2 = std::norm(w), den = 1 + r2;
  const double cos_c = (1 - r2) / den, east = 2 * w.real() / den, north = 2 * w.imag() / den;
  return XY{std::atan2(east, cos_c), std::atan2(north, std::hypot(east, cos_c))};
}

// Adams' halving: the point of longitude λ/2 and isometric latitude ψ/2,
// tan(π/4 + φ'/2) = √tan(π/4 + φ/2); with s = sin|φ|, c = cos φ,
// sin φ' = (1 + s − c)/(1 + s + c), cos φ' = 2√((1 + s) c)/(1 + s + c).
XY halved(double lam, double phi) {
  if (std::fabs(phi) >= kHalfPi) return XY{lam / 2, phi};
  const double s = std::sin(std::fabs(phi)), c = std::cos(phi);
  const double half = std::atan2(1 + s - c, 2 * std::sqrt((1 + s) * c));
  return XY{lam / 2, std::copysign(half, phi)};
}

// The halving undone: tan(π/4 + φ/2) = tan²(π/4 + φ'/2) = (p/c)², with
// p = 1 + sin|φ'|, c = cos φ'; as p² + c² = 2p, tan φ = (p² − c²)/(p c²).
XY doubled(double lam, double phi) {
  if (std::fabs(phi) >= kHalfPi) return XY{2 * lam, phi};
  const double p = 1 + std::sin(std::fabs(phi)), c = std::cos(phi);
  return XY{2 * lam, std::copysign(std::atan2((p - c) * (p + c), p * c * c), phi)};
}

enum class Family { AdamsHemisphere, Guyou, AdamsWorldI, AdamsWorldII };

// The four maps of one hemisphere (or of the halved sphere) about (0, 0).
struct SquareMap {
  static constexpr bool kWrap = true;
  Family family;

  bool on_diamond() const { return family == Family::AdamsHemisphere || family == Family::AdamsWorldII; }
  bool halves() const { return family == Family::AdamsWorldI || family == Family::AdamsWorldII; }

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    if (halves()) {
      const XY h = halved(lam, phi);
      lam = h.x, phi = h.y;
    } else if (std::fabs(lam) > kHalfPi + 1e-9) {
      // One hemisphere only, as PROJ draws it.
      return kxbase::Err(ProjectionError::out_of_bounds("point outside the hemisphere of the map"));
    }
    const Complex w = equatorial_disc(lam, phi);
    const Complex z = on_diamond() ? diamond_of(w) : square_of(w);
    return XY{z.real(), z.imag()};
  }

  ProjResult<XY> inv(double x, double y) const {
    const Complex z(x, y);
    if (on_diamond() ? !in_diamond(z, kSqrt2 * kK) : !in_square(z, kK)) return outside();
    const XY ll = from_equatorial_disc(on_diamond() ? disc_of_diamond(z) : disc_of_square(z));
    return halves() ? doubled(ll.x, ll.y) : ll;
  }
};

// The Peirce quincuncial. Positions `z` below are of the diamond layout (the
// equator's square |x|, |y| ≤ K, the sphere in |x| + |y| ≤ 2K).
struct Peirce {
  static constexpr bool kWrap = true;
  PeirceLayout layout;
  double scroll_x, scroll_y;

  // S of a northern point (φ ≥ 0): w = tan(π/4 − φ/2) e^{i(λ − π/2)}.
  static Complex northern(double lam, double phi) {
    const double r = phi >= kHalfPi ? 0.0 : std::cos(phi) / (1 + std::sin(phi));
    return square_of(std::polar(std::min(r, 1.0), lam - kHalfPi));
  }
  static XY from_northern(Complex z) {
    const Complex w = disc_of_square(z);
    const double r = std::abs(w);
    return XY{wrap_pi(std::arg(w) + kHalfPi), std::atan2((1 - r) * (1 + r), 2 * r)};
  }

  // A southern point: its mirror's position reflected in the side of the
  // equator's square its meridian ends on (λ from −135° to −45° on the left
  // side, to 45° below, to 135° on the right, beyond that above).
  static Complex southern(double lam, double phi) {
    const Complex m = northern(lam, -phi);
    if (lam < -3 * kQuarterPi || lam >= 3 * kQuarterPi) return {m.real(), 2 * kK - m.imag()};
    if (lam < -kQuarterPi) return {-2 * kK - m.real(), m.imag()};
    if (lam < kQuarterPi) return {m.real(), -2 * kK - m.imag()};
    return {2 * kK - m.real(), m.imag()};
  }

  static Complex whole(double lam, double phi) { return phi < 0 ? southern(lam, phi) : northern(lam, phi); }

  // The inverse of `whole` on the diamond: a southern position is reflected
  // back into the equator's square, where it is the mirror's.
  static ProjResult<XY> from_whole(Complex z) {
    if (!in_diamond(z, 2 * kK)) return outside();
    const double x = z.real(), y = z.imag();
    if (std::fabs(x) <= kK && std::fabs(y) <= kK) return from_northern(z);
    Complex m;
    if (y < -kK) m = {x, -2 * kK - y};
    else if (y > kK) m = {x, 2 * kK - y};
    else if (x > kK) m = {2 * kK - x, y};
    else m = {-2 * kK - x, y};
    const XY n = from_northern(m);
    return XY{n.x, -n.y};
  }

  // A coordinate scrolled by `fraction` of the period 4K and brought back
  // into [−2K, 2K) as PROJ brings it (unscrolled, both outer edges stay;
  // an edge a rounding step away counts as the edge).
  static double scrolled(double v, double fraction) {
    if (fraction == 0) return v;
    v += fraction * 4 * kK;
    if (v >= 2 * kK * (1 - kEdge)) v -= 4 * kK;
    else if (v < -2 * kK * (1 + kEdge)) v += 4 * kK;
    return v;
  }

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    switch (layout) {
      case PeirceLayout::Diamond:
      case PeirceLayout::Square: {
        const Complex z = whole(lam, phi);
        if (layout == PeirceLayout::Diamond) return XY{z.real(), z.imag()};
        const Complex t = z * kEighthTurn;
        return XY{t.real(), t.imag()};
      }
      case PeirceLayout::NorthHemisphere: {
        // The equator itself, give or take PROJ's 1e-9.
        if (phi < -1e-9) return kxbase::Err(ProjectionError::out_of_bounds("point outside the northern hemisphere"));
        const Complex z = whole(lam, phi);
        return XY{z.real(), z.imag()};
      }
      case PeirceLayout::SouthHemisphere: {
        if (!(phi < -1e-9)) {
          return kxbase::Err(ProjectionError::out_of_bounds("point outside the southern hemisphere"));
        }
        const Complex z = northern(lam, -phi);
        return XY{z.real(), z.imag()};
      }
      case PeirceLayout::Horizontal: {
        // The northern square on the left, the southern on the right: its
        // mirror's position reflected in their common side.
        const Complex m = northern(lam, std::fabs(phi));
        const Complex z = phi < 0 ? Complex(kK - m.real(), m.imag()) : m - kK;
        return XY{scrolled(z.real(), scroll_x), z.imag()};
      }
      case PeirceLayout::Vertical: {
        const Complex m = northern(lam, std::fabs(phi));
        const Complex z = phi < 0 ? Complex(m.real(), kK - m.imag()) : m - Complex(0, kK);
        return XY{z.real(), scrolled(z.imag(), scroll_y)};
      }
    }
    return outside();
  }

  ProjResult<XY> inv(double x, double y) const {
    switch (layout) {
      case PeirceLayout::Diamond: return from_whole({x, y});
      case PeirceLayout::Square: return from_whole(Complex(x, y) * std::conj(kEighthTurn));
      case PeirceLayout::NorthHemisphere:
        // The forward takes latitudes down to −1e-9 rad, just past the side.
        if (!in_square({x, y}, kK + 4e-9)) return outside();
        return from_northern({x, y});
      case PeirceLayout::SouthHemisphere: {
        if (!in_square({x, y}, kK)) return outside();
        const XY n = from_northern({x, y});
        return XY{n.x, -n.y};
      }
      case PeirceLayout::Horizontal: {
        if (!(std::fabs(x) <= 2 * kK * (1 + kEdge) && std::fabs(y) <= kK * (1 + kEdge))) return outside();
        const double u = scrolled(x, -scroll_x);
        if (u <= 0) return from_northern({u + kK, y});
        const XY n = from_northern({kK - u, y});
        return XY{n.x, -n.y};
      }
      case PeirceLayout::Vertical: {
        if (!(std::fabs(y) <= 2 * kK * (1 + kEdge) && std::fabs(x) <= kK * (1 + kEdge))) return outside();
        const double v = scrolled(y, -scroll_y);
        if (v <= 0) return from_northern({x, v + kK});
        const XY n = from_northern({x, kK - v});
        return XY{n.x, -n.y};
      }
    }
    return outside();
  }
};

ProjResult<ImplPtr> make_square_map(const ProjectionParams& p, Family family) {
  return make_world<SquareMap>(p, SquareMap{family});
}

}  // namespace

ProjResult<ImplPtr> make_adams_hemisphere(const ProjectionParams& p) {
  return make_square_map(p, Family::AdamsHemisphere);
}
ProjResult<ImplPtr> make_guyou(const ProjectionParams& p) { return make_square_map(p, Family::Guyou); }
ProjResult<ImplPtr> make_adams_world_square_i(const ProjectionParams& p) {
  return make_square_map(p, Family::AdamsWorldI);
}
ProjResult<ImplPtr> make_adams_world_square_ii(const ProjectionParams& p) {
  return make_square_map(p, Family::AdamsWorldII);
}

ProjResult<ImplPtr> make_peirce_quincuncial(const ProjectionParams& p) {
  const ProjectionKind& k = p.kind;
  if (k.layout > static_cast<uint8_t>(PeirceLayout::Vertical)) {
    return kxbase::Err(ProjectionError::invalid_param("shape", "invalid value for 'shape' parameter"));
  }
  return make_world<Peirce>(p, Peirce{static_cast<PeirceLayout>(k.layout), k.shape_m, k.shape_n});
}

}  // namespace kxprojection::projections

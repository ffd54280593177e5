// Goode homolosine and the interrupted world maps built of lobes: the
// interrupted Goode homolosine and interrupted Mollweide, each in its land
// and its ocean arrangement (spherical).
//
// Sources: J. P. Goode, "The homolosine projection", Annals of the AAG 15
// (1925); J. P. Snyder, Flattening the Earth (1993), and Snyder & Voxland's
// Album (1989). The homolosine is the sinusoidal (x = λ cos φ, y = φ)
// equatorward of φ₁ = 40°44′11.8″ and the Mollweide (x = (2√2/π) λ cos θ,
// y = √2 sin θ with 2θ + sin 2θ = π sin φ) poleward of it, the Mollweide
// shifted towards the equator by the difference of the two at φ₁ (the
// whole-world map rounds that to 0.05280).
//
// An interrupted map has lobes, each projected about its own central
// meridian, west of north and south edges listed west to east; a longitude
// on an interruption belongs to the lobe to its west. The homolosine lobes
// sit where their central meridians fall on the equator; the Mollweide
// lobes, narrower there, are packed side by side from the western edge of
// the first northern lobe. The inverse looks for the lobe whose longitudes
// hold the point; a point in an interruption lies off the map.
#include <array>
#include <span>
#include <vector>

#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kMollX = 2 * kSqrt2 / kPi;
constexpr double kHomolosineLatitude = 0.710987989993;  // 40°44′11.8″

kxbase::Unexpected<ProjectionError> outside() {
  return kxbase::Err(ProjectionError::out_of_bounds("point outside the map outline"));
}

// Mollweide's auxiliary angle θ of φ.
double mollweide_theta(double phi) {
  if (std::fabs(phi) >= kHalfPi) return std::copysign(kHalfPi, phi);
  const double c = kPi * std::sin(phi);
  double t = phi;  // t = 2θ
  for (int i = 0; i < 100; ++i) {
    const double d = (t + std::sin(t) - c) / (1 + std::cos(t));
    t -= d;
    if (std::fabs(d) < 1e-15) break;
  }
  return std::clamp(t / 2, -kHalfPi, kHalfPi);
}

// The whole-world forms on the unit sphere: forward (λ, φ) → (x, y), and
// the inverse latitude of y with the x scale of that latitude (x = λ f).
struct Homolosine {
  double shift;
  XY fwd(double lam, double phi) const {
    if (std::fabs(phi) <= kHomolosineLatitude) return XY{lam * std::cos(phi), phi};
    const double theta = mollweide_theta(phi);
    return XY{kMollX * lam * std::cos(theta), kSqrt2 * std::sin(theta) - std::copysign(shift, phi)};
  }
  bool latitude(double y, double& phi, double& f) const {
    if (std::fabs(y) <= kHomolosineLatitude) {
      phi = y;
      f = std::cos(y);
      return true;
    }
    double theta;
    if (!tolerant_asin((y + std::copysign(shift, y)) / kSqrt2, 1.000001, theta)) return false;
    if (!tolerant_asin((2 * theta + std::sin(2 * theta)) / kPi, 1.000001, phi)) return false;
    f = kMollX * std::cos(theta);
    return true;
  }
};

struct Mollweide {
  XY fwd(double lam, double phi) const {
    const double theta = mollweide_theta(phi);
    return XY{kMollX * lam * std::cos(theta), kSqrt2 * std::sin(theta)};
  }
  bool latitude(double y, double& phi, double& f) const {
    double theta;
    if (!tolerant_asin(y / kSqrt2, 1.000001, theta)) return false;
    if (!tolerant_asin((2 * theta + std::sin(2 * theta)) / kPi, 1.000001, phi)) return false;
    f = kMollX * std::cos(theta);
    return true;
  }
};

struct GoodeHomolosine {
  static constexpr bool kWrap = true;
  ProjResult<XY> fwd(double lam, double phi) const { return base.fwd(lam, phi); }
  ProjResult<XY> inv(double x, double y) const {
    double phi, f;
    if (!base.latitude(y, phi, f)) return outside();
    const double lam = f < 1e-15 ? 0.0 : x / f;
    if (!(std::fabs(lam) <= kPi * (1 + 1e-12))) return outside();
    return XY{lam, phi};
  }
  Homolosine base{0.05280};
};

// A lobe in degrees: its eastern edge and central meridian.
struct LobeDeg {
  double east, centre;
};

struct Lobe {
  double east, centre, x_offset;
};

template <class Base>
struct Interrupted {
  static constexpr bool kWrap = true;
  // `packed`: lobes side by side at the equator's own scale (Mollweide);
  // else each lobe's central meridian keeps its longitude as x.
  Interrupted(Base b, std::span<const LobeDeg> north, std::span<const LobeDeg> south, bool packed) : base(b) {
    const double first = to_rad(north.front().centre);
    const auto fill = [&](std::span<const LobeDeg> in, std::vector<Lobe>& out) {
      for (const LobeDeg& l : in) {
        const double c = to_rad(l.centre);
        out.push_back(Lobe{to_rad(l.east), c, packed ? first + kMollX * (c - first) : c});
      }
    };
    fill(north, north_);
    fill(south, south_);
  }
  ProjResult<XY> fwd(double lam, double phi) const {
    const std::vector<Lobe>& lobes = phi >= 0 ? north_ : south_;
    const Lobe* lobe = &lobes.back();
    for (const Lobe& l : lobes) {
      if (lam <= l.east) {
        lobe = &l;
        break;
      }
    }
    const XY p = base.fwd(lam - lobe->centre, phi);
    return XY{lobe->x_offset + p.x, p.y};
  }
  ProjResult<XY> inv(double x, double y) const {
    double phi, f;
    if (!base.latitude(y, phi, f)) return outside();
    const std::vector<Lobe>& lobes = y >= 0 ? north_ : south_;
    double west = -kPi;
    for (const Lobe& l : lobes) {
      const double lam = l.centre + (f < 1e-15 ? 0.0 : (x - l.x_offset) / f);
      if (lam >= west - 1e-12 && lam <= l.east + 1e-12) return XY{lam, phi};
      west = l.east;
    }
    return outside();
  }
  Base base;
  std::vector<Lobe> north_, south_;
};

constexpr std::array<LobeDeg, 2> kLandNorth{{{-40, -100}, {180, 30}}};
constexpr std::array<LobeDeg, 4> kLandSouth{{{-100, -160}, {-20, -60}, {80, 20}, {180, 140}}};
constexpr std::array<LobeDeg, 3> kOceanNorth{{{-90, -140}, {60, -10}, {180, 130}}};
constexpr std::array<LobeDeg, 3> kOceanSouth{{{-60, -110}, {90, 20}, {180, 150}}};

// The interrupted homolosine joins its two parts exactly at φ₁.
constexpr double kInterruptedShift = 0.052803527368413;

}  // namespace

ProjResult<ImplPtr> make_goode_homolosine(const ProjectionParams& p) { return make_world<GoodeHomolosine>(p); }

ProjResult<ImplPtr> make_interrupted_goode_homolosine(const ProjectionParams& p) {
  return make_world<Interrupted<Homolosine>>(p, Homolosine{kInterruptedShift}, kLandNorth, kLandSouth, false);
}

ProjResult<ImplPtr> make_interrupted_goode_homolosine_oceanic(const ProjectionParams& p) {
  return make_world<Interrupted<Homolosine>>(p, Homolosine{kInterruptedShift}, kOceanNorth, kOceanSouth, false);
}

ProjResult<ImplPtr> make_interrupted_mollweide(const ProjectionParams& p) {
  return make_world<Interrupted<Mollweide>>(p, Mollweide{}, kLandNorth, kLandSouth, true);
}

ProjResult<ImplPtr> make_interrupted_mollweide_oceanic(const ProjectionParams& p) {
  return make_world<Interrupted<Mollweide>>(p, Mollweide{}, kOceanNorth, kOceanSouth, true);
}

}  // namespace kxprojection::projections

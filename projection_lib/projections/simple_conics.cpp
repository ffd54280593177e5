// Simple spherical conics with two standard parallels: Euler, Murdoch I,
// II and III, Vitkovsky I and Tissot.
//
// Source: J. P. Snyder, Flattening the Earth (1993),
// and L. M. Bugayevskiy and J. P. Snyder, Map Projections: A Reference
// Manual (1995), §4.2: conics whose cone constant n and radius law ρ(φ) are
// chosen from the half-difference δ and half-sum σ of the standard
// parallels; x = ρ sin(nλ), y = ρ0 − ρ cos(nλ). Murdoch II is the
// perspective-like form n = sin σ √(cos δ), ρ = √(cos δ) cot σ + tan(σ − φ),
// whose parallel of origin passes through the false origin. Tissot takes
// n = sin σ and ρc = n / cos δ + cos δ / n with ρ0 = √((ρc − 2 sin φ0)/n),
// the constants of its equal-area law ρ² = ρc − 2 sin φ / n; departure: the
// radius itself follows the linear law ρ = ρc − φ, as in the reference
// implementation, whose coordinates are the ones files in this projection
// carry (its origin is then not at φ0 in general).
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

enum class Law { Linear, MurdochII };

struct SimpleConic {
  static constexpr bool kWrap = true;
  Law law;
  double n, rho_c, rho_0;
  double sigma = 0;  // Murdoch II: the mean standard parallel

  ProjResult<XY> fwd(double lam, double phi) const {
    double rho = 0;
    switch (law) {
      case Law::Linear: rho = rho_c - phi; break;
      case Law::MurdochII: rho = rho_c + std::tan(sigma - phi); break;
    }
    const double theta = n * lam;
    return XY{rho * std::sin(theta), rho_0 - rho * std::cos(theta)};
  }

  ProjResult<XY> inv(double x, double y) const {
    double yp = rho_0 - y, xp = x, rho = std::hypot(x, yp);
    if (n < 0) {
      xp = -xp;
      yp = -yp;
      rho = -rho;
    }
    const double lam = std::atan2(xp, yp) / n;
    double phi = 0;
    switch (law) {
      case Law::Linear: phi = rho_c - rho; break;
      case Law::MurdochII: phi = sigma - std::atan(rho - rho_c); break;
    }
    return XY{lam, phi};
  }
};

struct Parallels {
  double delta, sigma, phi0;
};

Parallels parallels(const ProjectionParams& p) {
  const double phi1 = to_rad(p.kind.lat1), phi2 = to_rad(p.kind.lat2.value_or(p.kind.lat1));
  return {(phi2 - phi1) * 0.5, (phi1 + phi2) * 0.5, to_rad(p.lat0)};
}

ProjResult<ImplPtr> linear(const ProjectionParams& p, double n, double rho_c) {
  return make_world<SimpleConic>(p, SimpleConic{Law::Linear, n, rho_c, rho_c - to_rad(p.lat0)});
}

}  // namespace

ProjResult<ImplPtr> make_euler(const ProjectionParams& p) {
  const auto [d, s, phi0] = parallels(p);
  return linear(p, std::sin(s) * std::sin(d) / d, (d / 2) / (std::tan(s) * std::tan(d / 2)) + s);
}

ProjResult<ImplPtr> make_murdoch_i(const ProjectionParams& p) {
  const auto [d, s, phi0] = parallels(p);
  return linear(p, std::sin(s), std::sin(d) / (std::tan(s) * d) + s);
}

ProjResult<ImplPtr> make_murdoch_iii(const ProjectionParams& p) {
  const auto [d, s, phi0] = parallels(p);
  return linear(p, std::sin(d) * std::sin(s) * std::tan(d) / (d * d), d / (std::tan(s) * std::tan(d)) + s);
}

ProjResult<ImplPtr> make_vitkovsky_i(const ProjectionParams& p) {
  const auto [d, s, phi0] = parallels(p);
  return linear(p, std::tan(d) * std::sin(s) / d, d / (std::tan(s) * std::tan(d)) + s);
}

ProjResult<ImplPtr> make_murdoch_ii(const ProjectionParams& p) {
  const auto [d, s, phi0] = parallels(p);
  const double cs = std::sqrt(std::cos(d));
  const double rho_c = cs / std::tan(s);
  return make_world<SimpleConic>(
      p, SimpleConic{Law::MurdochII, std::sin(s) * cs, rho_c, rho_c + std::tan(s - phi0), s});
}

ProjResult<ImplPtr> make_tissot(const ProjectionParams& p) {
  const auto [d, s, phi0] = parallels(p);
  const double n = std::sin(s), cd = std::cos(d);
  const double rho_c = n / cd + cd / n;
  const double r0 = (rho_c - 2 * std::sin(phi0)) / n;
  if (!(r0 >= 0)) {
    return kxbase::Err(ProjectionError::invalid_param("lat_0", "outside the Tissot conic of these parallels"));
  }
  return make_world<SimpleConic>(p, SimpleConic{Law::Linear, n, rho_c, std::sqrt(r0)});
}

}  // namespace kxprojection::projections

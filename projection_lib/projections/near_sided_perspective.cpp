// Near-sided perspective and tilted perspective (spherical, any aspect).
//
// Source: J. P. Snyder, Map Projections — A Working Manual, USGS Professional
// Paper 1395 (1987), chapter 23: the vertical perspective of a point at
// height H above the sphere (forward, with the horizon test cos c ≥ 1/P,
// and the inverse through sin c), and the tilted perspective, which turns
// that plane by the azimuth γ and tilts it by ω. Both are methods of
// the sphere: an ellipsoidal CRS projects on the sphere of its semi-major
// axis, with geodetic latitudes taken as spherical ones.
//
// P = 1 + H/R is the distance of the view point from the centre in radii.
#include "projection_lib/projections/world_frame.h"

namespace kxprojection::projections {

namespace {

enum class Aspect { NorthPole, SouthPole, Equatorial, Oblique };

Aspect aspect_of(double phi0) {
  if (std::fabs(std::fabs(phi0) - kHalfPi) < 1e-10) return phi0 < 0 ? Aspect::SouthPole : Aspect::NorthPole;
  if (std::fabs(phi0) < 1e-10) return Aspect::Equatorial;
  return Aspect::Oblique;
}

struct Perspective {
  static constexpr bool kWrap = true;
  Aspect aspect = Aspect::Equatorial;
  double sin0 = 0, cos0 = 1;
  double p = 1, pn1 = 0, rp = 1, pfact = 0, inv_pn1 = 0;  // P, P − 1, 1/P, (P + 1)/(P − 1), 1/(P − 1)
  bool tilted = false;
  double cg = 1, sg = 0, cw = 1, sw = 0;  // of the azimuth γ and the tilt ω

  ProjResult<XY> fwd(double lam, double phi) const {
    if (!(std::fabs(phi) <= kHalfPi)) return latitude_range_error();
    const double sp = std::sin(phi), cp = std::cos(phi);
    double cl = std::cos(lam);
    double cos_c = 0;
    switch (aspect) {
      case Aspect::Oblique: cos_c = sin0 * sp + cos0 * cp * cl; break;
      case Aspect::Equatorial: cos_c = cp * cl; break;
      case Aspect::NorthPole: cos_c = sp; break;
      case Aspect::SouthPole: cos_c = -sp; break;
    }
    // Beyond the horizon the ray to the view point passes through the globe.
    if (cos_c < rp) return kxbase::Err(ProjectionError::out_of_bounds("point is beyond the horizon of the perspective"));
    const double k = pn1 / (p - cos_c);
    XY out{k * cp * std::sin(lam), 0};
    switch (aspect) {
      case Aspect::Oblique: out.y = k * (cos0 * sp - sin0 * cp * cl); break;
      case Aspect::Equatorial: out.y = k * sp; break;
      case Aspect::NorthPole: cl = -cl; [[fallthrough]];
      case Aspect::SouthPole: out.y = k * cp * cl; break;
    }
    if (tilted) {
      const double yt = out.y * cg + out.x * sg;
      const double ba = 1 / (yt * sw * inv_pn1 + cw);
      out = XY{(out.x * cg - out.y * sg) * cw * ba, yt * ba};
      if (!std::isfinite(out.x) || !std::isfinite(out.y)) {
        return kxbase::Err(ProjectionError::out_of_bounds("point lies in the plane of the tilted view"));
      }
    }
    return out;
  }

  ProjResult<XY> inv(double x, double y) const {
    if (tilted) {
      const double yt = 1 / (pn1 - y * sw);
      const double bm = pn1 * x * yt, bq = pn1 * y * cw * yt;
      x = bm * cg + bq * sg;
      y = bq * cg - bm * sg;
      if (!std::isfinite(x) || !std::isfinite(y)) {
        return kxbase::Err(ProjectionError::out_of_bounds("point is beyond the horizon of the perspective"));
      }
    }
    const double rh = std::hypot(x, y);
    double sin_z = 1 - rh * rh * pfact;
    if (sin_z < 0) return kxbase::Err(ProjectionError::out_of_bounds("point is beyond the horizon of the perspective"));
    if (rh <= 1e-10) return XY{0, aspect == Aspect::NorthPole ? kHalfPi : aspect == Aspect::SouthPole ? -kHalfPi : std::asin(sin0)};
    sin_z = (p - std::sqrt(sin_z)) / (pn1 / rh + rh / pn1);
    const double cos_z = std::sqrt(std::max(0.0, 1 - sin_z * sin_z));
    double phi = 0;
    switch (aspect) {
      case Aspect::Oblique:
        phi = asin_clamped(cos_z * sin0 + y * sin_z * cos0 / rh);
        y = (cos_z - sin0 * std::sin(phi)) * rh;
        x *= sin_z * cos0;
        break;
      case Aspect::Equatorial:
        phi = asin_clamped(y * sin_z / rh);
        y = cos_z * rh;
        x *= sin_z;
        break;
      case Aspect::NorthPole:
        phi = asin_clamped(cos_z);
        y = -y;
        break;
      case Aspect::SouthPole: phi = -asin_clamped(cos_z); break;
    }
    return XY{std::atan2(x, y), phi};
  }
};

ProjResult<Perspective> perspective(const ProjectionParams& p, bool tilted) {
  const double h = p.kind.satellite_height;
  if (!(h > 0) || !std::isfinite(h)) {
    return kxbase::Err(ProjectionError::invalid_param("h", "the height of the view point must be > 0"));
  }
  Perspective m;
  const double phi0 = to_rad(p.lat0);
  m.aspect = aspect_of(phi0);
  m.sin0 = std::sin(phi0);
  m.cos0 = std::cos(phi0);
  m.pn1 = h / p.ellipsoid.a;
  m.p = 1 + m.pn1;
  m.rp = 1 / m.p;
  m.inv_pn1 = 1 / m.pn1;
  m.pfact = (m.p + 1) * m.inv_pn1;
  if (tilted) {
    const double omega = to_rad(p.kind.tilt), gamma = to_rad(p.kind.azimuth);
    if (!std::isfinite(omega) || !std::isfinite(gamma)) {
      return kxbase::Err(ProjectionError::invalid_param("tilt", "the tilt and azimuth must be finite"));
    }
    m.tilted = true;
    m.cg = std::cos(gamma);
    m.sg = std::sin(gamma);
    m.cw = std::cos(omega);
    m.sw = std::sin(omega);
  }
  return m;
}

}  // namespace

ProjResult<ImplPtr> make_near_sided_perspective(const ProjectionParams& p) {
  KX_ASSIGN_OR_RETURN(const Perspective m, perspective(p, false));
  return make_world<Perspective>(p, m);
}

ProjResult<ImplPtr> make_tilted_perspective(const ProjectionParams& p) {
  KX_ASSIGN_OR_RETURN(const Perspective m, perspective(p, true));
  return make_world<Perspective>(p, m);
}

}  // namespace kxprojection::projections
